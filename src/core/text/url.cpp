/*
 * Percent-encodes text for URLs in two ways: PercentEncode escapes everything but the unreserved
 * set, while EncodeUrlText escapes only bytes that cannot appear in a URL at all. Both send
 * escaped bytes through AppendPercent.
 */
#include "core/text/url.h"

namespace listora {

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    // High nibble first, then low nibble, in uppercase hex; a space (0x20) becomes "%20".
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

std::string PercentEncode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            AppendPercent(out, c);
        }
    }
    return out;
}

std::string EncodeUrlText(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        // Anything up to 32 (controls and space) and from 127 up (DEL and every non-ASCII byte) is
        // escaped. "%" is kept, so escapes already in the text pass unchanged.
        const bool bad = c <= 32 || c >= 127 || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' ||
                         ch == '`' || ch == '{' || ch == '|' || ch == '}';
        if (bad) {
            AppendPercent(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace listora
