// The text of a report's fields: names, addresses and status codes as reports write them, and the
// header blocks of a message or of a delivery-status part.
#include "core/bounce/report_parts.h"

#include "core/bounce/report.h"
#include "core/text/strings.h"

namespace listora::detail {

// Only ASCII letters are changed, so bytes of a multi-byte UTF-8 character pass through unchanged.
std::string Lower(std::string_view s) {
    return ToLowerAscii(s);
}

// One line of at most `max` bytes without control characters.
std::string OneLine(std::string_view s, std::size_t max) {
    // `space` marks a run of control characters met after some output, which becomes one blank.
    // `cut` marks that the byte limit stopped the copy.
    std::string out;
    bool space = false, cut = false;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            // Control characters before any output set no pending blank, so leading line breaks
            // vanish instead of turning into a space.
            space = !out.empty();
            continue;
        }
        // The pending blank is written only when the next character is not already a space, so
        // "a\r\nb" gives "a b" and "a\n b" also gives "a b".
        const bool blank = space && c != ' ';
        // The test counts the pending blank too, so the result never exceeds `max` bytes.
        if (out.size() + (blank ? 2 : 1) > max) {
            cut = true;
            break;
        }
        if (blank) out += ' ';
        space = false;
        out += c;
    }
    if (cut) {
        // No character cut in half at the end.
        std::size_t lead = out.size();
        while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
        // Example: out "ab\xE2\x82" (two of a three-byte character). `lead` steps back over 0x82
        // to 3, b is 0xE2, so length is 3. Only 2 bytes follow position 2, so out becomes "ab". A
        // complete last character is left alone.
        if (lead > 0) {
            const auto b = static_cast<unsigned char>(out[lead - 1]);
            const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (out.size() - (lead - 1) < length) out.resize(lead - 1);
        }
    }
    // Trim drops blanks at either end, such as leading spaces of the input, which the loop keeps.
    return Trim(out);
}

// An address as the report names it: "rfc822; <Ann@Example.org>" gives "ann@example.org".
std::string AddressOf(std::string_view value) {
    const std::size_t semi = value.find(';');
    // Only the text after the first ';' counts, so a type prefix goes. A value without ';' is
    // taken whole.
    if (semi != std::string_view::npos) value.remove_prefix(semi + 1);
    std::string a = Trim(value);
    if (!a.empty() && a.front() == '<') a.erase(0, 1);
    if (!a.empty() && a.back() == '>') a.pop_back();
    a = Trim(a);
    if (a.find('@') == std::string::npos || a.find_first_of(" \t<>,;\"") != std::string::npos) return {};
    return Lower(a);
}

// "Owner <owner@example.com>" or "owner@example.com": the address, lower-cased, or "".
std::string AddressIn(std::string_view value) {
    const std::size_t open = value.rfind('<');
    if (open != std::string_view::npos) value.remove_prefix(open);
    return AddressOf(value);
}

// "5.1.1 (bad destination mailbox)" gives "5.1.1"; anything that is no status code gives "".
std::string StatusOf(std::string_view value) {
    const std::string v = Trim(value);
    // Without a blank, tab or '(' the whole trimmed value is the candidate.
    const std::string first = v.substr(0, v.find_first_of(" \t("));
    return StatusClass(first) ? first : std::string();
}

// An address a report has hidden: "xxxxxxx@example.com", "****@example.com",
// "[redacted]@example.com".
bool Redacted(std::string_view address) {
    // With no '@' the whole text is the local part.
    const std::string_view local = address.substr(0, address.find('@'));
    // An empty local part, as in "@example.com", counts as hidden.
    if (local.empty() || local.find("redacted") != std::string_view::npos ||
        local.find("removed") != std::string_view::npos)
        return true;
    if (local.find_first_not_of("*#") == std::string_view::npos) return true;
    return local.size() >= 3 && local.find_first_not_of("xX*#") == std::string_view::npos;
}

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (text.substr(0, p.size()) == p) return true;
    return false;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (text.find(p) != std::string_view::npos) return true;
    return false;
}

bool IsLocalChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '%' || c == '+' || c == '=' || c == '-';
}
bool IsDomainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

BouncedRecipient Judged(std::string address, std::string status, std::string action, std::string diagnostic) {
    BouncedRecipient b;
    b.address = std::move(address);
    b.status = std::move(status);
    b.action = std::move(action);
    b.diagnostic = std::move(diagnostic);
    // The address plays no part in the decision. The SMTP reply code is taken from the diagnostic
    // text itself.
    const CauseDecision d = DecideCause({b.status, SmtpCodeIn(b.diagnostic), b.action, b.diagnostic});
    b.cause = d.cause;
    b.problem = d.problem;
    return b;
}

}  // namespace listora::detail

namespace listora {

std::vector<HeaderBlock> ReadHeaderBlocks(std::string_view text) {
    // Starts with one empty block so the first header has somewhere to go.
    std::vector<HeaderBlock> blocks(1);
    std::size_t at = 0;
    // `<=` lets a last line without '\n' be read. The break below ends the loop once the line
    // running to the end of the text is done.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (Trim(line).empty()) {
            // Consecutive blank lines open only one new block.
            if (!blocks.back().empty()) blocks.emplace_back();
        } else if ((line.front() == ' ' || line.front() == '\t') && !blocks.back().empty()) {
            // A folded line is joined to the last header's value with a single space. At the start
            // of a block there is no header to join, so it falls through and is read as a header
            // if it has a colon.
            blocks.back().back().second += " " + Trim(line);
        } else {
            const std::size_t colon = line.find(':');
            // Lines with no colon, or starting with one, are dropped. Names are lower-cased and
            // kept in order, so repeated names stay.
            if (colon != std::string_view::npos && colon > 0)
                blocks.back().emplace_back(detail::Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
        }
        if (end == text.size()) break;
    }
    // A trailing blank line leaves an empty block, which goes. Empty text gives no blocks at all.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

char StatusClass(std::string_view s) {
    // Only one class digit is allowed, so "55.1.1" fails at s[1].
    if (s.size() < 5 || (s[0] != '2' && s[0] != '4' && s[0] != '5') || s[1] != '.') return 0;
    int dots = 0, digits = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '.') {
            // Every '.' after the first must follow at least one digit: "5.1..1" gives 0.
            if (digits == 0 && i > 1) return 0;
            ++dots;
            digits = 0;
        } else if (s[i] >= '0' && s[i] <= '9') {
            if (++digits > 3) return 0;
        } else {
            return 0;
        }
    }
    // Exactly two groups after the class, each of 1 to 3 digits: "5.1.1" and "4.4.7" give '5' and
    // '4', while "5.1234.1" and "5.1." give 0.
    return dots == 2 && digits > 0 ? s[0] : 0;
}

}  // namespace listora
