/*
 * Reads and edits the key=value lines of the general settings: lookups go through LookupValue, and
 * each setter changes only its own line while the rest keep their place and order.
 */
#include "core/store/general_settings.h"

#include <algorithm>

namespace listora {

namespace {
constexpr std::string_view kWelcomeNo = "welcome=no";
}

std::string GeneralSettings::language() const {
    std::string code = value("language");
    return code.empty() ? std::string("en") : code;
}

bool GeneralSettings::skipStartDialog() const {
    return value("welcome") == "no";
}

void GeneralSettings::setProfile(std::string_view id) {
    std::string line = "profile=" + std::string(id);
    // FindKey gives a negative index when no line has the key, and the new line is then appended.
    const std::ptrdiff_t at = FindKey(lines_, "profile");
    if (at >= 0) {
        lines_[static_cast<std::size_t>(at)] = std::move(line);
    } else {
        lines_.push_back(std::move(line));
    }
}

void GeneralSettings::setSkipStartDialog(bool skip) {
    auto isWelcomeNo = [](const std::string& l) { return EqualsIgnoreCase(l, kWelcomeNo); };
    const bool present = std::any_of(lines_.begin(), lines_.end(), isWelcomeNo);
    // Adds the line only when no case-blind match exists, and removal erases every match, so
    // repeated calls leave at most one such line.
    if (skip && !present) lines_.emplace_back(kWelcomeNo);
    if (!skip) std::erase_if(lines_, isWelcomeNo);
}

}  // namespace listora
