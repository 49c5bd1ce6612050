// String helpers shared by every part of the core. Text is bytes: nothing here re-encodes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

using Lines = std::vector<std::string>;

// Replaces every occurrence of `find` in `text`. Each search starts after the text just
// inserted, so a replacement that contains `find` cannot make it run for ever.
std::string ReplaceAll(std::string text, std::string_view find, std::string_view replacement);

// folder + name with one separator between them ("/" + name for an empty folder).
std::string PathJoin(std::string_view folder, std::string_view name);

// n letters drawn from "a" to "z" with equal chance.
std::string RandomLetters(std::size_t n);

// Appends every piece of `text` that is ended by `delimiter`; text after the last delimiter is
// dropped. Returns "ok" for a non-empty text, else the empty text.
std::string SplitByDelimiter(std::string_view text, char delimiter, Lines& list);

// True when `text` is not empty and holds only the ASCII digits and letters.
bool IsAlphaNumeric(std::string_view text);

// Removes leading and trailing blanks and control characters (bytes 0 to 32).
std::string Trim(std::string_view text);
std::string ToLowerAscii(std::string_view text);
// Appends the UTF-8 bytes of code point `cp` (at most U+10FFFF).
void AppendUtf8(std::string& out, unsigned cp);
// "&", quotes and angle brackets as HTML entities: a value put into a page or an attribute can
// neither end the attribute nor open a tag.
std::string EscapeHtml(std::string_view text);
// A value for a tab-separated line: backslash, tab, CR, LF and NUL written as \\ \t \r \n \0.
std::string EscapeTabbed(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// How many bytes `text` starts with that are ASCII (below 0x80), eight at a time.
std::size_t AsciiPrefix(std::string_view text);

// The first CR or LF in [p, end), or end: the end of a line whatever its line end.
const char* FindLineBreak(const char* p, const char* end);
// After the line break at `at` (CR LF counts once), where the next line starts.
inline const char* AfterLineBreak(const char* at, const char* end) {
    return *at == '\r' && at + 1 < end && at[1] == '\n' ? at + 2 : at + 1;
}

// Asks the processor for the first `bytes` of `text` ahead of their use: a pass over a list of
// millions finds each line's bytes in a place of their own, which it would otherwise wait for.
inline void PrefetchText(std::string_view text, std::size_t bytes = 256) {
    const std::size_t n = text.size() < bytes ? text.size() : bytes;
    for (std::size_t at = 0; at < n; at += 64) __builtin_prefetch(text.data() + at);
}

// Settings-like lines are key=value. The key of a line is its text before the first "=" (empty
// when the line has none); the value is everything after that first "=".
std::string_view KeyOf(std::string_view line);
std::string_view ValueOf(std::string_view line);

// Index of the first line whose key equals `key` without regard to letter case, or -1.
// An empty key matches nothing.
std::ptrdiff_t FindKey(const Lines& lines, std::string_view key);
// The value of that line; the empty text when the key is missing.
std::string LookupValue(const Lines& lines, std::string_view key);

}  // namespace listora
