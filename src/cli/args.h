// Command-line parsing for listora-cli: positional words and --options.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace listora::cli {

// A command line that does not fit the command: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation the program refused or could not do: exit status 1.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::set<std::string> withValue;  // --name VALUE or --name=VALUE
    std::set<std::string> flags;      // --name
};

// A number of seconds from 0 to a day, decimals allowed ("0.5"); anything else is a UsageError
// naming the option.
std::chrono::milliseconds ParseSeconds(const std::string& option, const std::string& text);
// A whole number from 1 to `most`; anything else is a usage error naming the option.
long long ParseWholeNumber(const std::string& option, const std::string& text, long long most);

class Args {
public:
    // Parses `words` against `spec`; "--" ends the options. Throws UsageError.
    Args(const std::vector<std::string>& words, const OptionSpec& spec);

    const std::vector<std::string>& positional() const { return positional_; }
    std::optional<std::string> value(const std::string& name) const;  // the last one given
    std::vector<std::string> values(const std::string& name) const;   // every one, in order
    bool flag(const std::string& name) const { return flags_.count(name) > 0; }
    bool help() const { return flag("help"); }
    // Throws UsageError unless there are between `min` and `max` positional words.
    void expectPositional(std::size_t min, std::size_t max) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::vector<std::string>> allValues_;
    std::set<std::string> flags_;
};

}  // namespace listora::cli
