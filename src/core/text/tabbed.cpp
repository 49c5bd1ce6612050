/*
 * Turns rows of fields into tab-separated lines and back. Joining escapes each field's backslash,
 * tab, CR, LF and NUL so that a raw tab only ever separates fields and a raw line end only ever
 * ends the line. Splitting cuts at every tab and unescapes each piece. The public join functions
 * all go through one template, which appends straight onto a string.
 */
#include "core/text/tabbed.h"

#include <array>

#include "core/text/strings.h"

namespace listora {

std::string UnescapeTabbed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last byte has nothing to escape, so it is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case '0':
                out += '\0';
                break;
            // An unknown escape keeps only the byte after the backslash: "\q" gives "q".
            default:
                out += text[i];
        }
    }
    return out;
}

std::vector<std::string> SplitTabbed(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        // Every tab starts a new field, so an empty line gives one empty field and "a<tab>" gives
        // "a" and "".
        fields.push_back(UnescapeTabbed(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

namespace {

// The bytes a field is written with a backslash for.
constexpr auto kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (unsigned char c : {'\\', '\t', '\r', '\n', '\0'}) escaped[c] = true;
    return escaped;
}();

// Appends the fields, escaped, joined by tabs, and a line end, straight onto `out`.
template <typename Fields>
void AppendTabbedTo(std::string& out, const Fields& fields) {
    // No field is preceded by a tab, so an empty list writes just the line end.
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += '\t';
        first = false;
        std::size_t from = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const char c = f[i];
            if (!kEscaped[static_cast<unsigned char>(c)]) continue;  // the usual byte: one look
            const char* escape = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\0";
            out.append(f.substr(from, i - from));
            out += escape;
            from = i + 1;
        }
        out.append(f.substr(from));
    }
    out += '\n';
}

template <typename Fields>
std::string Joined(const Fields& fields) {
    std::string line;
    AppendTabbedTo(line, fields);
    return line;
}

}  // namespace

void AppendTabbed(std::string& out, std::initializer_list<std::string_view> fields) {
    AppendTabbedTo(out, fields);
}

std::string JoinTabbed(std::initializer_list<std::string_view> fields) {
    return Joined(fields);
}

std::string JoinTabbed(const std::vector<std::string>& fields) {
    return Joined(fields);
}

}  // namespace listora
