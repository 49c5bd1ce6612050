/*
 * Validates mail addresses by a simplified dot-atom rule: a local part of atom characters and
 * single dots up to 64 characters, a domain of at least two hostname labels up to 253, the whole
 * up to 254. Quoted local parts and address literals are refused. ParseOneAddress accepts one
 * trimmed line that is either a bare address or "Name <address>".
 */
#include "core/text/address.h"

#include <cstring>

#include "core/text/strings.h"

namespace listora {

namespace {

bool AtomChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's closing NUL, so '\0' is excluded first.
    return c != '\0' && std::strchr("!#$%&'*+/=?^_`{|}~-", c) != nullptr;
}

bool LabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool ValidLocal(std::string_view s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            // i > 0 holds here because the first character is not a dot; this refuses "a..b".
            if (s[i - 1] == '.') return false;
        } else if (!AtomChar(s[i])) {
            return false;
        }
    }
    return true;
}

bool ValidDomain(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    std::size_t labels = 0, start = 0;
    // `<=` lets the label after the last dot be checked; a trailing dot leaves an empty label and
    // fails.
    while (start <= s.size()) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        const std::string_view label = s.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!LabelChar(c)) return false;
        ++labels;
        start = dot + 1;
    }
    // A single label such as "localhost" is refused.
    return labels >= 2;
}

}  // namespace

bool IsValidAddress(std::string_view a) {
    if (a.size() > 254) return false;
    const std::size_t at = a.rfind('@');
    if (at == std::string_view::npos) return false;
    return ValidLocal(a.substr(0, at)) && ValidDomain(a.substr(at + 1));
}

OneAddress ParseOneAddress(std::string_view line) {
    OneAddress out;
    const std::string text = Trim(line);
    if (text.empty()) return out;
    const std::size_t open = text.find('<');
    if (open == std::string::npos) {
        if (!IsValidAddress(text)) return out;
        out.address = text;
        out.ok = true;
        return out;
    }
    // "Name <address>": the address ends the line and the name holds no other address.
    if (text.back() != '>' || text.find('<', open + 1) != std::string::npos) return out;
    const std::string address = Trim(std::string_view(text).substr(open + 1, text.size() - open - 2));
    std::string name = Trim(std::string_view(text).substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (name.find_first_of("@<>") != std::string::npos || !IsValidAddress(address)) return out;
    for (char c : name)
        if (c == '\t') return out;
    out.address = address;
    out.name = Trim(name);
    out.ok = true;
    return out;
}

}  // namespace listora
