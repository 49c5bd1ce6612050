// The commands of listora-cli. Each runs on a Workspace whose files are loaded, writes only what
// the program writes for the same change, and reports refusals by throwing Refusal.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "args.h"
#include "workspace.h"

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
std::vector<Command> ServerExchangeCommands();
std::vector<Command> SendCommands();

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

}  // namespace listora::cli
