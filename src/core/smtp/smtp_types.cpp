/*
 * Parses one reply line into its code, an enhanced status code when one leads the text, and the
 * rest as text; a line shorter than three characters gives code 0.
 */
#include "core/smtp/smtp_types.h"

namespace listora {

SmtpReply ParseSmtpReply(std::string_view line) {
    SmtpReply r;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 3) return r;
    // A non-digit among the first three characters returns at once, keeping the digits read so far
    // and no text.
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return r;
        r.code = r.code * 10 + (line[i] - '0');
    }
    std::string_view rest = line.substr(3);
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
    // An enhanced status code: class.subject.detail, the class matching the reply's first digit.
    const std::size_t sp = rest.find(' ');
    const std::string_view first = rest.substr(0, sp);
    int dots = 0;
    bool digits = !first.empty();
    for (char c : first) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            digits = false;
    }
    // For "550-5.1.1 no such user": code 550, first "5.1.1" with class 5 matching, so enhanced
    // "5.1.1" and text "no such user"; "250 1.2.3 ok" keeps "1.2.3 ok" as text.
    if (digits && dots == 2 && first.front() == line.front() && first.back() != '.' &&
        first.find("..") == std::string_view::npos) {
        r.enhanced = std::string(first);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    r.text = std::string(rest);
    return r;
}

}  // namespace listora
