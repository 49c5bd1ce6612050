// Where the data files live, and their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace listora {

inline constexpr std::string_view kGeneralSettingsFile = "generalset.txt";
inline constexpr std::string_view kProfilesFile = "profiles.txt";
inline constexpr std::string_view kSmtpServersFile = "smtp.vdb";
inline constexpr std::string_view kSendLogFile = "log.txt";
inline constexpr std::string_view kHelpFile = "listora.hlp";
// The letter being prepared in the window, kept between runs (letter/letter_file.h).
inline constexpr std::string_view kLetterFile = "letter.txt";

std::string SubscribersFileName(std::string_view profileId);    // ID + "_subscr.txt"
std::string UnsubscribersFileName(std::string_view profileId);  // ID + "_unsubscr.txt"
std::string StructureFileName(std::string_view profileId);      // ID + "stucture.txt"

class DataFolder {
public:
    DataFolder() = default;
    explicit DataFolder(std::string dir) : dir_(std::move(dir)) {}
    const std::string& dir() const { return dir_; }
    // The folder joined with the name; only the name is lower-cased, the folder keeps its case.
    std::string file(std::string_view name) const;

private:
    std::string dir_;
};

// Inputs of the data folder choice, gathered from the command line and the environment.
struct DataFolderSources {
    std::optional<std::string> commandLine;  // --data-dir
    std::optional<std::string> environment;  // LISTORA_DATA_DIR
    std::string programFolder;               // the folder that holds the program file
    std::optional<std::string> xdgDataHome;  // XDG_DATA_HOME
    std::optional<std::string> home;         // HOME
};

// --data-dir, else LISTORA_DATA_DIR, else the program's folder when it already holds
// "generalset.txt" or "profiles.txt" (a portable install), else $XDG_DATA_HOME/listora
// (default ~/.local/share/listora).
std::string ChooseDataFolder(const DataFolderSources& sources);
DataFolderSources DataFolderSourcesFromEnvironment(std::optional<std::string> commandLine);
std::string ProgramFolder();
// Creates the folder and its parents when missing; throws FileError when that fails.
void EnsureFolder(const std::string& path);
// EnsureFolder, and the last part must be a real folder, not a symbolic link to one: what the
// program writes there must not land where a planted link points.
void EnsureRealFolder(const std::string& path);

}  // namespace listora
