// The one-line record form shared by subscriber records and SMTP server lines: key=value items
// joined by the character 3, an item quoted when it holds a control character, a space, a double
// quote or the character 3.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace listora {

constexpr char kItemSeparator = '\x03';

// Calls `onItem(std::string_view item)` for every item of `text`, in order; a callback that returns
// bool stops the walk by returning false. Bytes 1 to 32 before
// and between items are skipped; a quoted item runs to its closing quote (a doubled quote stands
// for one); any other item runs up to the first byte of 32 or less. A NUL byte ends the text.
// Unquoted values are views into `text`; quoted ones that needed unescaping live in `scratch`,
// which is reserved up front so earlier views stay valid.
template <typename OnItem>
void ForEachItem(std::string_view text, std::string& scratch, OnItem&& onItem);

// Appends key=value as one item, quoted when needed. CR and LF are written as spaces so that a
// record always stays on one line.
void AppendItem(std::string& out, std::string_view key, std::string_view value);

// ---------------------------------------------------------------------------------------------

template <typename OnItem>
void ForEachItem(std::string_view text, std::string& scratch, OnItem&& onItem) {
    // Wraps the callback so both kinds read as "go on?".
    auto emit = [&](std::string_view item) -> bool {
        if constexpr (std::is_same_v<decltype(onItem(item)), bool>) {
            return onItem(item);
        } else {
            onItem(item);
            return true;
        }
    };
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    scratch.clear();
    scratch.reserve(text.size());
    const std::size_t n = text.size();
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t p = 0;
    while (p < n && isBlank(text[p])) ++p;
    while (p < n) {
        if (text[p] == '"') {
            ++p;
            const std::size_t start = p;
            std::size_t q = text.find('"', p);
            if (q == std::string_view::npos) {  // no closing quote: the item runs to the end
                emit(text.substr(start));
                return;
            } else if (q + 1 >= n || text[q + 1] != '"') {  // no doubled quote inside
                if (!emit(text.substr(start, q - start))) return;
                p = q + 1;
            } else {
                const std::size_t from = scratch.size();
                while (true) {
                    if (q == std::string_view::npos) {
                        scratch.append(text.substr(p));
                        p = n;
                        break;
                    }
                    scratch.append(text.substr(p, q - p));
                    if (q + 1 < n && text[q + 1] == '"') {
                        scratch += '"';
                        p = q + 2;
                        q = text.find('"', p);
                    } else {
                        p = q + 1;
                        break;
                    }
                }
                if (!emit(std::string_view(scratch).substr(from))) return;
            }
        } else {
            const std::size_t start = p;
            while (p < n && !isBlank(text[p])) ++p;
            if (!emit(text.substr(start, p - start))) return;
        }
        while (p < n && isBlank(text[p])) ++p;
    }
}

}  // namespace listora
