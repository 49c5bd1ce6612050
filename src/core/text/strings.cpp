/*
 * Byte-level text helpers, none of which look beyond ASCII for letter case or blanks. The key=text
 * lookups build on one another: KeyOf and ValueOf split a line at its first '=', FindKey compares
 * keys with EqualsIgnoreCase, and LookupValue returns the value of the first match. The escape and
 * scan functions walk the text once.
 */
#include "core/text/strings.h"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <random>

namespace listora {

std::string ReplaceAll(std::string text, std::string_view find, std::string_view replacement) {
    // An empty `find` would match at every position, so the text comes back unchanged.
    if (text.empty() || find.empty()) return text;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(find, from);
        if (at == std::string::npos) break;
        text.replace(at, find.size(), replacement);
        // Searching resumes after the inserted text, so a replacement that contains `find` is not
        // replaced again: "a" to "aa" in "aa" gives "aaaa".
        from = at + replacement.size();
    }
    return text;
}

std::string PathJoin(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // ("data", "x") and ("data/", "x") both give "data/x".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string RandomLetters(std::size_t n) {
    // One engine per thread, seeded once from the system's entropy source: reseeding from a
    // clock before every letter would repeat letters within one clock tick.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 25);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + pick(engine));
    return out;
}

std::string SplitByDelimiter(std::string_view text, char delimiter, Lines& list) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == delimiter) {
            // Only text that a delimiter ends becomes an entry: "a;b;" adds "a" and "b", and two
            // delimiters in a row add an empty line.
            list.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return text.empty() ? std::string() : std::string("ok");
}

bool IsAlphaNumeric(std::string_view text) {
    // The empty text counts as not alphanumeric.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

static bool IsBlankOrControl(char c) {
    // The unsigned cast keeps bytes from 0x80 up, which are negative as char, from counting as
    // blanks, so UTF-8 letters at either end are never trimmed.
    return static_cast<unsigned char>(c) <= 32;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlankOrControl(text[b])) ++b;
    while (e > b && IsBlankOrControl(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

static char LowerAscii(char c) {
    // ASCII letters only: bytes from 0x80 up are left as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string_view KeyOf(std::string_view line) {
    // A line without '=' has an empty key, which FindKey never matches because it refuses an empty
    // key; a value may itself hold '='.
    const std::size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

std::string_view ValueOf(std::string_view line) {
    const std::size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

std::ptrdiff_t FindKey(const Lines& lines, std::string_view key) {
    if (key.empty()) return -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (EqualsIgnoreCase(KeyOf(lines[i]), key)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::string LookupValue(const Lines& lines, std::string_view key) {
    const std::ptrdiff_t i = FindKey(lines, key);
    return i < 0 ? std::string() : std::string(ValueOf(lines[static_cast<std::size_t>(i)]));
}

std::string EscapeTabbed(std::string_view text) {
    // Most fields hold nothing to escape: copied whole.
    const auto special = [](char c) { return c == '\\' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    const auto first = std::find_if(text.begin(), text.end(), special);
    if (first == text.end()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    out.append(text.begin(), first);
    for (char c : text.substr(static_cast<std::size_t>(first - text.begin()))) {
        switch (c) {
            case '\\':
                // Backslash is escaped too, so every escape reads one way: a literal backslash
                // followed by "t" becomes "\\t", never "\t".
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Covers the five characters special in HTML text and in attributes of either quote style.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Code point 0xE9 gives the two bytes 0xC3 0xA9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t AsciiPrefix(std::string_view text) {
    std::size_t i = 0;
    // Eight bytes a step; a word with any high bit set ends this loop, and the byte loop below
    // finds the exact place within that word.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

const char* FindLineBreak(const char* p, const char* end) {
    // memchr for the LF, then for a CR only up to it: both run a word or more at a time.
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
    // The first CR or LF, or `end` when there is none; for "\r\n" the CR is the one returned.
    return cr ? static_cast<const char*>(cr) : stop;
}

}  // namespace listora
