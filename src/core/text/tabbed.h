// Lines of tab-separated fields in which a tab, CR, LF, NUL or backslash inside a field is written
// as "\t", "\r", "\n", "\0" or "\\" (EscapeTabbed): the send journal and the kept letter.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace listora {

// The fields joined by tabs, each escaped, and a line end.
std::string JoinTabbed(std::initializer_list<std::string_view> fields);
std::string JoinTabbed(const std::vector<std::string>& fields);
// The same line appended to `out` (a long run of lines without a string each).
void AppendTabbed(std::string& out, std::initializer_list<std::string_view> fields);
// The fields of one line (without its end), each unescaped.
std::vector<std::string> SplitTabbed(std::string_view line);
std::string UnescapeTabbed(std::string_view text);

}  // namespace listora
