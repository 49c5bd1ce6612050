// "generalset.txt": key=value lines. Only the "profile" line is ever replaced (in place, or
// appended) and the line "welcome=no" added or removed; every other line keeps its place.
#pragma once

#include <string>
#include <string_view>

#include "core/text/strings.h"

namespace listora {

class GeneralSettings {
public:
    std::string value(std::string_view key) const { return LookupValue(lines_, key); }
    std::string language() const;  // "en" when missing or empty
    bool skipStartDialog() const;  // "welcome" is "no"
    void setProfile(std::string_view id);
    void setSkipStartDialog(bool skip);

    Lines& lines() { return lines_; }
    const Lines& lines() const { return lines_; }

private:
    Lines lines_;
};

}  // namespace listora
