/*
 * Turns command-line words into positional words, flags and options with values, checked against
 * an OptionSpec, and turns option text into bounded numbers. The Args constructor does all the
 * parsing in one pass, and the accessors only read the maps it filled. Every failure is a
 * UsageError that names the offending option or word.
 */
#include "args.h"

#include <cstdlib>

namespace listora::cli {

std::chrono::milliseconds ParseSeconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Only digits and dots are allowed, which rules out the signs, exponents and words strtod
    // would accept, so "1e3" and "-1" fail.
    const bool decimal = text.find_first_not_of("0123456789.") == std::string::npos;
    if (text.empty() || !decimal || *end != '\0' || !(seconds >= 0) || seconds > 86400)
        throw UsageError(option + " takes a number of seconds (0 to 86400), not '" + text + "'");
    // Truncates toward zero: "0.0015" gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

long long ParseWholeNumber(const std::string& option, const std::string& text, long long most) {
    // At most 18 digits keeps atoll within long long; empty, signed or longer text becomes 0 and
    // fails the range check.
    const bool digits = !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
    const long long n = digits ? std::atoll(text.c_str()) : 0;
    if (n < 1 || n > most)
        throw UsageError(option + " takes a whole number from 1 to " + std::to_string(most) + ", not '" + text + "'");
    return n;
}

Args::Args(const std::vector<std::string>& words, const OptionSpec& spec) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // "-" and "--" are too short to be options. After "--", every other word is positional,
        // except a further "--", which is dropped.
        if (optionsEnded || w.size() < 3 || w.compare(0, 2, "--") != 0) {
            if (w == "--") {
                optionsEnded = true;
                continue;
            }
            positional_.push_back(w);
            continue;
        }
        std::string name = w.substr(2);
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // "help" is accepted as a flag even when the spec does not list it.
        if (name == "help" || spec.flags.count(name)) {
            if (inlineValue) throw UsageError("--" + name + " takes no value");
            flags_.insert(name);
        } else if (spec.withValue.count(name)) {
            if (inlineValue) {
                values_[name] = *inlineValue;
            } else if (i + 1 < words.size()) {
                // The next word is taken whatever it is, so "--host --port" sets host to "--port".
                values_[name] = words[++i];
            } else {
                throw UsageError("--" + name + " needs a value");
            }
            // Repeats are kept: "--to a --to b" leaves value "b" and values {"a", "b"}.
            allValues_[name].push_back(values_[name]);
        } else {
            throw UsageError("unknown option --" + name);
        }
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Args::values(const std::string& name) const {
    const auto it = allValues_.find(name);
    return it == allValues_.end() ? std::vector<std::string>{} : it->second;
}

void Args::expectPositional(std::size_t min, std::size_t max) const {
    if (positional_.size() < min) throw UsageError("missing argument");
    // positional_[max] is the first word past the allowed count.
    if (positional_.size() > max) throw UsageError("unexpected argument '" + positional_[max] + "'");
}

}  // namespace listora::cli
