// JSON text (the command line's --json output, the export of a person's data): strings escaped
// as RFC 8259 says, and objects built member by member.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace listora {

// True when the bytes are UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
inline bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// A JSON string of the bytes. Bytes that are no UTF-8 (an old list in a one-byte code page) are
// read as Latin-1, so that the output is always valid JSON.
inline std::string JsonString(std::string_view s) {
    std::string out = "\"";
    const bool utf8 = IsUtf8(s);
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (!utf8 && b >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20 || b == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// One JSON object, its members in the order added.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view value);
    JsonObject& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JsonObject& add(std::string_view key, T value) {
        return addRaw(key, std::to_string(value));
    }
    JsonObject& add(std::string_view key, bool value);
    JsonObject& add(std::string_view key, double value);  // a finite number, as short as it reads
    JsonObject& add(std::string_view key, const std::vector<std::string>& values);
    JsonObject& add(std::string_view key, const std::vector<JsonObject>& items);  // an array of objects
    JsonObject& addRaw(std::string_view key, std::string_view json);              // a nested value, written as is
    std::string str() const { return text_ + "}"; }

private:
    JsonObject& key(std::string_view k);
    std::string text_ = "{";
};

}  // namespace listora
