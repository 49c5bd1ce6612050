/*
 * Converts profile records to and from their one-line text form and finds profiles by ID in the
 * lines of the profile list. Each line is an ID, "=", then the five fields, each ended by the
 * character 3. ProfileLine builds such a line, and ProfileIdOf and ProfileRecordOf take it apart
 * again. None of the finders matches an empty ID, even against a line whose ID is empty.
 */
#include "core/store/profile_unit.h"

namespace listora {

namespace {

constexpr char kSeparator = '\x03';
constexpr std::string_view kLineBreakMark = " :: ";

// A CR LF pair becomes one mark, not two, because the CR branch skips the LF after it: "a\r\nb\nc"
// is written "a :: b :: c".
void AppendEscaped(std::string& out, std::string_view field) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r') {
            out += kLineBreakMark;
            if (i + 1 < field.size() && field[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += kLineBreakMark;
        } else {
            out += c;
        }
    }
}

}  // namespace

std::string ProfileUnitToText(const RProfileUnit& record) {
    std::string out;
    // The last field is followed by the separator too, which is why the reader needs five
    // terminated parts.
    for (const std::string* f :
         {&record.login, &record.password, &record.scriptURL, &record.serverKind, &record.comment}) {
        AppendEscaped(out, *f);
        out += kSeparator;
    }
    return out;
}

RProfileUnit TextToProfileUnit(std::string_view text) {
    RProfileUnit record;
    std::string parts[5];
    std::size_t count = 0;
    // Parts after the fifth are ignored, and trailing text with no separator after it is never
    // read.
    while (count < 5) {
        const std::size_t sep = text.find(kSeparator);
        if (sep == std::string_view::npos) break;
        parts[count++] = ReplaceAll(std::string(text.substr(0, sep)), kLineBreakMark, "\r\n");
        text.remove_prefix(sep + 1);
    }
    // A short line gives an all-empty record, never a partly filled one.
    if (count < 5) return record;
    record.login = std::move(parts[0]);
    record.password = std::move(parts[1]);
    record.scriptURL = std::move(parts[2]);
    record.serverKind = std::move(parts[3]);
    record.comment = std::move(parts[4]);
    return record;
}

std::string ProfileLine(std::string_view id, const RProfileUnit& record) {
    std::string line(id);
    line += '=';
    line += ProfileUnitToText(record);
    return line;
}

std::string_view ProfileIdOf(std::string_view line) {
    return KeyOf(line);
}

RProfileUnit ProfileRecordOf(std::string_view line) {
    return TextToProfileUnit(ValueOf(line));
}

std::ptrdiff_t FindProfileExact(const Lines& profiles, std::string_view id) {
    if (id.empty()) return kNotFound;
    // The loop runs to the end, so the last of several lines with the same ID wins.
    std::ptrdiff_t found = kNotFound;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (ProfileIdOf(profiles[i]) == id) found = static_cast<std::ptrdiff_t>(i);
    return found;
}

std::ptrdiff_t FindProfileAnyCase(const Lines& profiles, std::string_view id) {
    if (id.empty()) return kNotFound;
    std::ptrdiff_t found = kNotFound;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (EqualsIgnoreCase(ProfileIdOf(profiles[i]), id)) found = static_cast<std::ptrdiff_t>(i);
    return found;
}

std::ptrdiff_t FindFirstProfileExact(const Lines& profiles, std::string_view id) {
    if (id.empty()) return kNotFound;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        if (ProfileIdOf(profiles[i]) == id) return static_cast<std::ptrdiff_t>(i);
    return kNotFound;
}

std::string FirstCommentLine(std::string_view comment) {
    const std::size_t end = comment.find_first_of("\r\n");
    return std::string(end == std::string_view::npos ? comment : comment.substr(0, end));
}

}  // namespace listora
