#include "core/text/tabbed.h"

#include "core/text/strings.h"

namespace listora {

std::string UnescapeTabbed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
        fields.push_back(UnescapeTabbed(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

namespace {

template <typename Fields>
std::string Joined(const Fields& fields) {
    std::string line;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) line += '\t';
        first = false;
        line += EscapeTabbed(f);
    }
    line += '\n';
    return line;
}

}  // namespace

std::string JoinTabbed(std::initializer_list<std::string_view> fields) {
    return Joined(fields);
}

std::string JoinTabbed(const std::vector<std::string>& fields) {
    return Joined(fields);
}

}  // namespace listora
