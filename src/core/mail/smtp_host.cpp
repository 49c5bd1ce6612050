/*
 * Converts one SMTP server's settings to and from a single line of key=value items, and resets a
 * server to its defaults. SMTPHostToText writes the nine fields in a fixed order with
 * kItemSeparator between them. TextToSMTPHost reads them back by key, so the key names in both
 * must stay the same, and it checks the port with ParseInt32 on the way in.
 */
#include "mail/smtp_host.h"

#include <limits>

#include "store/record_items.h"
#include "text/strings.h"

namespace listora {

// The value is built in 64 bits and refused as soon as it passes 2147483648, so no count of digits
// can overflow. The bound is one above the 32-bit maximum so that "-2147483648" gets through;
// "+2147483648" passes the loop but is refused once the sign has been applied.
std::int32_t ParseInt32(std::string_view text) {
    auto fail = [&] {
        return ConversionError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) throw fail();
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw fail();
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) throw fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) throw fail();
    return static_cast<std::int32_t>(value);
}

// Assigning a fresh RSMTPHost first empties every text, so only the three fields set below differ
// from empty.
void ClearSMTPHost(RSMTPHost& host) {
    host = RSMTPHost{};
    host.port = 25;
    host.agentName = "Listora";
    host.active = "no";
}

std::string SMTPHostToText(const RSMTPHost& h) {
    std::string out;
    AppendItem(out, "ID", h.ID);
    out += kItemSeparator;
    AppendItem(out, "name", h.name);
    out += kItemSeparator;
    AppendItem(out, "host", h.host);
    out += kItemSeparator;
    AppendItem(out, "port", std::to_string(h.port));
    out += kItemSeparator;
    AppendItem(out, "userLogin", h.userLogin);
    out += kItemSeparator;
    AppendItem(out, "userPsw", h.userPsw);
    out += kItemSeparator;
    AppendItem(out, "agentName", h.agentName);
    out += kItemSeparator;
    AppendItem(out, "active", h.active);
    out += kItemSeparator;
    AppendItem(out, "defaultEmail", h.defaultEmail);
    return out;
}

RSMTPHost TextToSMTPHost(std::string_view line) {
    struct Field {
        std::string_view key;
        std::string value;
        bool seen = false;
    };
    Field fields[] = {{"ID", {}},        {"name", {}},      {"host", {}},
                      {"port", {}},      {"userLogin", {}}, {"userPsw", {}},
                      {"agentName", {}}, {"active", {}},    {"defaultEmail", {}}};
    std::string scratch;
    ForEachItem(line, scratch, [&](std::string_view item) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return;
        for (Field& f : fields) {
            // Keys match with letter case aside, and the first item for a key wins; later
            // duplicates and items without '=' are ignored.
            if (!f.seen && EqualsIgnoreCase(item.substr(0, eq), f.key)) {
                f.seen = true;
                f.value.assign(item.substr(eq + 1));
                return;
            }
        }
    });
    RSMTPHost h;
    h.ID = std::move(fields[0].value);
    h.name = std::move(fields[1].value);
    h.host = std::move(fields[2].value);
    // The port has no default here: a line with no port item leaves an empty text, and ParseInt32
    // refuses that with ConversionError.
    h.port = ParseInt32(fields[3].value);
    h.userLogin = std::move(fields[4].value);
    h.userPsw = std::move(fields[5].value);
    h.agentName = std::move(fields[6].value);
    h.active = std::move(fields[7].value);
    h.defaultEmail = std::move(fields[8].value);
    return h;
}

}  // namespace listora
