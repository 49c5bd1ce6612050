#include "core/store/record_items.h"

#include <array>

namespace listora {

namespace {

// Bytes that make an item quoted: control characters, the space and the double quote.
constexpr std::array<bool, 256> kNeedsQuote = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c <= 32; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    return t;
}();

// Bytes written differently inside quotes: the quote is doubled, CR and LF become spaces.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> t{};
    t['"'] = t['\r'] = t['\n'] = true;
    return t;
}();

bool Is(const std::array<bool, 256>& table, char c) {
    return table[static_cast<unsigned char>(c)];
}

}  // namespace

void AppendItem(std::string& out, std::string_view key, std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && !Is(kNeedsQuote, value[i])) ++i;
    if (i == value.size()) {
        out.append(key);
        out += '=';
        out.append(value);
        return;
    }
    out += '"';
    out.append(key);
    out += '=';
    std::size_t run = 0;
    for (i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (!Is(kEscaped, c)) continue;
        out.append(value.substr(run, i - run));
        out += c == '"' ? "\"\"" : " ";
        run = i + 1;
    }
    out.append(value.substr(run));
    out += '"';
}

}  // namespace listora
