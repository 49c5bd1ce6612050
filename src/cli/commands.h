// The commands of listora-cli. Each runs on a Workspace whose files are loaded, writes only what
// the program writes for the same change, and reports refusals by throwing Refusal.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "args.h"
#include "core/workspace.h"

namespace listora::cli {

struct Context {
    Workspace& ws;
    std::ostream& out;
};

struct Command {
    std::string name;      // one or two words: "profiles", "profile add"
    std::string synopsis;  // the arguments after the name
    std::string help;      // what it does, for --help
    OptionSpec options;
    std::function<void(Context&, const Args&)> run;
};

std::vector<Command> ProfileCommands();
std::vector<Command> ServerCommands();
std::vector<Command> ListCommands();
std::vector<Command> ImportCommands();
std::vector<Command> ServerExchangeCommands();
std::vector<Command> SendCommands();
std::vector<Command> PreflightCommands();
std::vector<Command> ScheduleCommands();
std::vector<Command> SendsCommands();
std::vector<Command> SuppressionCommands();
std::vector<Command> BounceCommands();
std::vector<Command> SegmentCommands();
std::vector<Command> ReportCommands();
std::vector<Command> PersonCommands();

// The line of the SMTP server named by its ID, else by the name shown in the list (the host when
// the name is empty); -1 when none. Two servers of the same name must be told apart by their ID.
std::ptrdiff_t FindServer(const SmtpServerList& list, const std::string& which);

// The profile's segment of that name; refuses naming the ones it has.
Segment SegmentOf(const Workspace& ws, const std::string& name);
// The segment a command was given: --segment NAME, or --where CONDITION ... (with --any); none
// when neither was given.
std::optional<Segment> ChosenSegment(const Workspace& ws, const Args& args);

// Opens the profile (exact letter case) with its lists, as the desktop program does; refuses
// when there is none.
void OpenProfile(Workspace& ws, const std::string& id);
[[noreturn]] void NoSuchProfile(const std::string& id);

// Every row of a list of n entries, as "Select all" checks them.
inline std::vector<std::size_t> AllRows(std::size_t n) {
    std::vector<std::size_t> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    return rows;
}

// Refuses with the catalogue text of `key` (the key itself when the catalogue has no text).
[[noreturn]] void Refuse(const Workspace& ws, const std::string& key);

// An end with an exit status of its own: 75 when the data folder stayed busy, 130 or 143 when
// Ctrl-C or SIGTERM ended the work. The message goes to stderr.
class ExitWith : public std::runtime_error {
public:
    ExitWith(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// From now on Ctrl-C and SIGTERM set the returned flag instead of ending the program, so the
// work under way can end cleanly; StopSignalStatus() is then 130 or 143 (0 before).
const std::atomic<bool>* CatchStopSignals();
int StopSignalStatus();

// Prints the warning about a plain http:// script address to stderr, when it is one.
void WarnIfInsecure(const std::string& scriptUrl);

// A password from --password-stdin (the first line of standard input) or --password-file FILE,
// or, where `plain` allows it, from --password P (seen by ps and kept in the shell's history);
// nothing when none is given. Two of them are a UsageError.
std::optional<std::string> PasswordFromOptions(const Args& args, bool plain);
// The value of an environment variable, when it is set and not empty.
std::optional<std::string> FromEnvironment(const char* name);

// "1 address", "2 addresses".
inline std::string Count(std::size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace listora::cli
