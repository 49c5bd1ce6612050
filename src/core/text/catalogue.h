// The message catalogue: key=text lines from "msgtext" + language + ".txt", or the built-in
// English texts when that file is missing or empty.
#pragma once

#include <string>
#include <string_view>

#include "core/text/strings.h"

namespace listora {

// Appends the built-in key=text lines, in their fixed order.
void FillDefaultMessages(Lines& catalogue);

class Catalogue {
public:
    // Reads the file if it exists; falls back to the built-in texts when it gives no line.
    void load(const std::string& path);
    void clear() { lines_.clear(); }
    // The text of the first line whose key equals `key`, letter case ignored; empty if none.
    std::string text(std::string_view key) const { return LookupValue(lines_, key); }
    const Lines& lines() const { return lines_; }
    Lines& lines() { return lines_; }

private:
    Lines lines_;
};

// Catalogue file name for a language code: "msgtext" + code + ".txt".
std::string CatalogueFileName(std::string_view language);

}  // namespace listora
