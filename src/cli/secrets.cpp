// Passwords off the command line: standard input, a file, or the environment at the time of use.
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "core/text/text_file.h"

namespace listora::cli {

// Counts the password sources given. --password counts only when plain is true; otherwise it is
// neither a conflict nor used.
std::optional<std::string> PasswordFromOptions(const Args& args, bool plain) {
    const int given = static_cast<int>(args.flag("password-stdin")) +
                      static_cast<int>(args.value("password-file").has_value()) +
                      static_cast<int>(plain && args.value("password").has_value());
    if (given > 1) throw UsageError("give one of --password-stdin, --password-file and --password");
    std::string line;
    if (args.flag("password-stdin")) {
        // Refuses only when nothing could be read. A last line without a line feed still gives a
        // password, and an empty first line gives an empty one.
        if (!std::getline(std::cin, line) && line.empty()) throw Refusal("There was no password on standard input.");
    } else if (auto file = args.value("password-file")) {
        std::string bytes;
        if (!ReadFileIfExists(*file, bytes)) throw Refusal("There is no password file " + *file + ".");
        // Only the first line of the file is used; a file with no line feed is used whole.
        line = bytes.substr(0, bytes.find('\n'));
    } else if (auto p = plain ? args.value("password") : std::nullopt) {
        return *p;
    } else {
        return std::nullopt;
    }
    // Removes a CR left by CR LF line ends. A --password value returns earlier and is not trimmed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> FromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both count as no password.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace listora::cli
