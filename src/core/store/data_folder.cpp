/*
 * Builds the names of a profile's data files and chooses, creates and checks the folder that holds
 * them. ChooseDataFolder works only on a DataFolderSources value; DataFolderSourcesFromEnvironment
 * reads the environment and the program's own path into one, so the choice can be tested apart
 * from them. EnsureFolder creates missing parents with mode 0700, and EnsureRealFolder adds that
 * the last part is not a symbolic link.
 */
#include "core/store/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text/strings.h"
#include "core/text/text_file.h"

namespace listora {

std::string SubscribersFileName(std::string_view id) {
    return std::string(id) + "_subscr.txt";
}
std::string UnsubscribersFileName(std::string_view id) {
    return std::string(id) + "_unsubscr.txt";
}
std::string StructureFileName(std::string_view id) {
    return std::string(id) + "stucture.txt";
}

std::string DataFolder::file(std::string_view name) const {
    return PathJoin(dir_, ToLowerAscii(name));
}

namespace {

std::optional<std::string> NonEmpty(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string ChooseDataFolder(const DataFolderSources& s) {
    // A source given but empty falls through to the next one.
    if (s.commandLine && !s.commandLine->empty()) return *s.commandLine;
    if (s.environment && !s.environment->empty()) return *s.environment;
    if (!s.programFolder.empty()) {
        const DataFolder program(s.programFolder);
        // The program folder is used only when it already holds one of these two files.
        if (FileExists(program.file(kGeneralSettingsFile)) || FileExists(program.file(kProfilesFile)))
            return s.programFolder;
    }
    if (s.xdgDataHome && !s.xdgDataHome->empty()) return PathJoin(*s.xdgDataHome, "listora");
    // Without HOME the path is relative to the working directory: "./.local/share/listora".
    const std::string home = s.home ? *s.home : std::string(".");
    return PathJoin(home, ".local/share/listora");
}

DataFolderSources DataFolderSourcesFromEnvironment(std::optional<std::string> commandLine) {
    DataFolderSources s;
    s.commandLine = std::move(commandLine);
    s.environment = NonEmpty(std::getenv("LISTORA_DATA_DIR"));
    s.programFolder = ProgramFolder();
    s.xdgDataHome = NonEmpty(std::getenv("XDG_DATA_HOME"));
    s.home = NonEmpty(std::getenv("HOME"));
    return s;
}

std::string ProgramFolder() {
    std::string buf(4096, '\0');
    // readlink returns a length and no terminator, hence the resize; a failure gives an empty
    // folder, which ChooseDataFolder skips.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    const std::size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string() : buf.substr(0, slash);
}

void EnsureFolder(const std::string& path) {
    if (path.empty()) return;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading '/', so "/a/b" creates "/a", then "/a/b"; the
        // last pass, with pos at npos, takes the whole path.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST is accepted for every part, so the stat below is what proves the whole path is a
        // folder.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)  // it holds passwords
            throw FileError(partial, std::strerror(errno));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw FileError(path, "not a folder");
}

void EnsureRealFolder(const std::string& path) {
    EnsureFolder(path);
    struct stat st {};
    // EnsureFolder's stat follows a link; lstat does not, so a link to a folder fails only here.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileError(path,
                        "it is a symbolic link, not a folder, and the program does not write through "
                        "one here: remove the link (and move what it points to here, if it is yours)");
}

}  // namespace listora
