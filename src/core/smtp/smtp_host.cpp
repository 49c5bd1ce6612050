/*
 * Converts one outgoing server between its struct and its text line, and checks option texts from
 * the line or the editor. SMTPHostToText always writes the nine base items, and writes each option
 * only when it differs from the struct's default. TextToSMTPHost takes items in any order and
 * leaves a missing option at that default, so the two directions agree. Each Set function parses
 * one text, checks its range and throws ConversionError before assigning, so a refused value
 * leaves the field as it was.
 */
#include "core/smtp/smtp_host.h"

#include <limits>

#include "core/store/record_items.h"
#include "core/text/strings.h"

namespace listora {

// Exact, case-sensitive comparison: "TLS" or " tls" is not a mode.
bool IsSecurityMode(std::string_view text) {
    return text == kSecurityStartTlsIfOffered || text == kSecurityStartTls || text == kSecurityTls ||
           text == kSecurityNone;
}

std::string ServerName(const RSMTPHost& server) {
    // A server saved without a name is shown by its host: name "" and host "relay" give "relay".
    return server.name.empty() ? server.host : server.name;
}

void SetSecurity(RSMTPHost& h, std::string_view text) {
    if (!IsSecurityMode(text)) throw ConversionError("'" + std::string(text) + "' is not a connection security");
    h.security = std::string(text);
}

void SetConnections(RSMTPHost& h, std::string_view text) {
    const std::int32_t n = ParseInt32(text);
    // A number out of range such as "9" throws "connections must be 1 to 8, not 9"; a non-number
    // already fails in ParseInt32.
    if (n < 1 || n > 8) throw ConversionError("connections must be 1 to 8, not " + std::string(text));
    h.connections = n;
}

void SetRate(RSMTPHost& h, std::string_view text) {
    const std::int32_t n = ParseInt32(text);
    if (n < 0) throw ConversionError("rate must be 0 or more, not " + std::string(text));
    h.rate = n;
}

void SetWindow(RSMTPHost& h, std::string_view text) {
    const std::int32_t n = ParseInt32(text);
    if (n < 1 || n > 1000) throw ConversionError("window must be 1 to 1000, not " + std::string(text));
    h.window = n;
}

void SetWeight(RSMTPHost& h, std::string_view text) {
    const std::int32_t n = ParseInt32(text);
    if (n < 1 || n > 100) throw ConversionError("weight must be 1 to 100, not " + std::string(text));
    h.weight = n;
}

void SetCap(std::int32_t& cap, std::string_view name, std::string_view text) {
    const std::int32_t n = ParseInt32(text);
    // The name only labels the error: "maxPerDay" with "-1" gives "maxPerDay must be 0 or more,
    // not -1".
    if (n < 0) throw ConversionError(std::string(name) + " must be 0 or more, not " + std::string(text));
    cap = n;
}

void ClearSMTPHost(RSMTPHost& host) {
    // Assigning a fresh struct first brings every connection option back to its default.
    host = RSMTPHost{};
    host.port = 25;
    host.agentName = "Listora";
    host.active = "no";
}

std::string SMTPHostToText(const RSMTPHost& h) {
    const RSMTPHost defaults;
    // Every item of the design's line, then the optional ones only when they differ from their
    // default, so that a line of an older version reads back the same.
    struct Item {
        const char* key;
        std::string value;
        bool written;
    };
    // Booleans appear only in their non-default state, with a fixed text: keepConnection, verp and
    // useInSends as "yes", chunking as "no"; a cap appears only when it is not 0. A host that
    // differs from the defaults only by weight 3 gets just "weight=3" after the base items.
    const Item items[] = {
        {"ID", h.ID, true},
        {"name", h.name, true},
        {"host", h.host, true},
        {"port", std::to_string(h.port), true},
        {"userLogin", h.userLogin, true},
        {"userPsw", h.userPsw, true},
        {"agentName", h.agentName, true},
        {"active", h.active, true},
        {"defaultEmail", h.defaultEmail, true},
        {"security", h.security, h.security != defaults.security},
        {"keepConnection", "yes", h.keepConnection},
        {"connections", std::to_string(h.connections), h.connections != defaults.connections},
        {"rate", std::to_string(h.rate), h.rate != defaults.rate},
        {"maxPerHour", std::to_string(h.maxPerHour), h.maxPerHour != 0},
        {"maxPerDay", std::to_string(h.maxPerDay), h.maxPerDay != 0},
        {"maxPerConnection", std::to_string(h.maxPerConnection), h.maxPerConnection != 0},
        {"verp", "yes", h.verp},
        {"chunking", "no", !h.chunking},
        {"window", std::to_string(h.window), h.window != defaults.window},
        {"useInSends", "yes", h.useInSends},
        {"weight", std::to_string(h.weight), h.weight != defaults.weight},
    };
    std::string out;
    bool first = true;
    for (const Item& item : items) {
        if (!item.written) continue;
        // The separator goes only between written items, so none leads or trails.
        if (!first) out += kItemSeparator;
        first = false;
        AppendItem(out, item.key, item.value);
    }
    return out;
}

RSMTPHost TextToSMTPHost(std::string_view line) {
    struct Field {
        std::string_view key;
        std::string value;
        bool seen = false;
    };
    Field fields[] = {{"ID", {}},           {"name", {}},       {"host", {}},           {"port", {}},
                      {"userLogin", {}},    {"userPsw", {}},    {"agentName", {}},      {"active", {}},
                      {"defaultEmail", {}}, {"security", {}},   {"keepConnection", {}}, {"connections", {}},
                      {"rate", {}},         {"maxPerHour", {}}, {"maxPerDay", {}},      {"maxPerConnection", {}},
                      {"verp", {}},         {"chunking", {}},   {"window", {}},         {"useInSends", {}},
                      {"weight", {}}};
    std::string scratch;
    // Keys match case-insensitively and an item without "=" is skipped; once a key is seen it no
    // longer matches, so only its first item counts and repeats fall through unused.
    ForEachItem(line, scratch, [&](std::string_view item) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return;
        for (Field& f : fields) {
            if (!f.seen && EqualsIgnoreCase(item.substr(0, eq), f.key)) {
                f.seen = true;
                f.value.assign(item.substr(eq + 1));
                return;
            }
        }
    });
    RSMTPHost h;
    // The indexes below follow the order of fields, so a key added there must take its matching
    // index here.
    h.ID = std::move(fields[0].value);
    h.name = std::move(fields[1].value);
    h.host = std::move(fields[2].value);
    // Unlike the options, the port is parsed even when its key is absent, and no range is checked
    // here.
    h.port = ParseInt32(fields[3].value);
    h.userLogin = std::move(fields[4].value);
    h.userPsw = std::move(fields[5].value);
    h.agentName = std::move(fields[6].value);
    h.active = std::move(fields[7].value);
    h.defaultEmail = std::move(fields[8].value);
    // Options go through the same Set functions as the editor, so "connections=9" in the file
    // throws just as in the dialog.
    if (fields[9].seen) SetSecurity(h, fields[9].value);
    // Values are compared exactly: only "yes" turns keepConnection, verp or useInSends on, and
    // only "no" turns chunking off; "YES" counts as not "yes".
    if (fields[10].seen) h.keepConnection = fields[10].value == "yes";
    if (fields[11].seen) SetConnections(h, fields[11].value);
    if (fields[12].seen) SetRate(h, fields[12].value);
    if (fields[13].seen) SetCap(h.maxPerHour, "maxPerHour", fields[13].value);
    if (fields[14].seen) SetCap(h.maxPerDay, "maxPerDay", fields[14].value);
    if (fields[15].seen) SetCap(h.maxPerConnection, "maxPerConnection", fields[15].value);
    if (fields[16].seen) h.verp = fields[16].value == "yes";
    if (fields[17].seen) h.chunking = fields[17].value != "no";
    if (fields[18].seen) SetWindow(h, fields[18].value);
    if (fields[19].seen) h.useInSends = fields[19].value == "yes";
    if (fields[20].seen) SetWeight(h, fields[20].value);
    return h;
}

}  // namespace listora
