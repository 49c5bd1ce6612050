// One e-mail address out of a line of text: a bare address, or "Name <address>". Anything else,
// including several addresses, a comment or a blank line, is no recipient.
#pragma once

#include <string>
#include <string_view>

namespace listora {

struct OneAddress {
    bool ok = false;
    std::string address;  // as written (letter case kept)
    std::string name;     // the display name of "Name <address>", quotes removed
};

// Blanks around the line and around the parts are ignored.
OneAddress ParseOneAddress(std::string_view line);

// local@domain: a dot-atom local part of at most 64 bytes, a domain of at least two labels of
// letters, digits and hyphens, at most 254 bytes in all.
bool IsValidAddress(std::string_view address);

}  // namespace listora
