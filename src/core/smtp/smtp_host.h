// One outgoing SMTP server and its line in "smtp.vdb".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/text/numbers.h"

namespace listora {

// How the connection is secured: upgraded with STARTTLS when the server offers it (the default),
// STARTTLS required, or TLS from the first byte (usually port 465).
inline constexpr std::string_view kSecurityStartTlsIfOffered = "starttls-if-offered";
inline constexpr std::string_view kSecurityStartTls = "starttls";
inline constexpr std::string_view kSecurityTls = "tls";
// No encryption at all: the only setting under which a login travels in the clear.
inline constexpr std::string_view kSecurityNone = "none";
bool IsSecurityMode(std::string_view text);

struct RSMTPHost {
    std::string ID, name, host;
    std::int32_t port = 25;
    std::string userLogin, userPsw, agentName, active, defaultEmail;
    // Items a line may lack; a line without them behaves as described by these defaults.
    std::string security = std::string(kSecurityStartTlsIfOffered);
    bool keepConnection = false;   // one connection for all messages of a send
    std::int32_t connections = 1;  // parallel connections, 1 to 8
    std::int32_t rate = 0;         // messages per second; 0: no limit
    // Caps the server's provider sets; 0: none. A send that reaches the hourly or daily cap
    // pauses (counted across sends from their journals); after perConnection messages a new
    // connection is opened.
    std::int32_t maxPerHour = 0, maxPerDay = 0, maxPerConnection = 0;
    // VERP: each letter's envelope sender names its send and recipient ("owner+ls....@domain"),
    // for servers whose mailbox takes "+" addresses.
    bool verp = false;
    // BDAT (RFC 3030) where the server offers it with PIPELINING: up to `window` letters are
    // written one after another without waiting for a reply. Off: DATA, one reply wait a letter.
    bool chunking = true;
    std::int32_t window = 32;  // letters in flight on one connection, 1 to 1000
    // The relay pool: a send uses every server ticked "use in sends" (the default server alone
    // when none is), each getting letters in proportion to its weight (1 to 100).
    bool useInSends = false;
    std::int32_t weight = 1;
    bool operator==(const RSMTPHost&) const = default;
};

// A text that should hold an integer but does not.

// A server's name for people: its name, else its host.
std::string ServerName(const RSMTPHost& server);

// The connection options from their texts; a bad value throws ConversionError.
void SetSecurity(RSMTPHost& host, std::string_view text);
void SetConnections(RSMTPHost& host, std::string_view text);  // 1 to 8
void SetRate(RSMTPHost& host, std::string_view text);         // 0 or more
void SetWindow(RSMTPHost& host, std::string_view text);       // 1 to 1000
void SetWeight(RSMTPHost& host, std::string_view text);       // 1 to 100
// A cap of 0 or more: "maxPerHour", "maxPerDay", "maxPerConnection".
void SetCap(std::int32_t& cap, std::string_view name, std::string_view text);

// All texts empty, port 25, agentName "Listora", active "no"; the connection options at their
// defaults.
void ClearSMTPHost(RSMTPHost& host);
std::string SMTPHostToText(const RSMTPHost& host);
// Every field from the line (missing keys give empty values, missing connection options their
// defaults); throws ConversionError when the port, or a connection option that is present, is not
// a valid value. The connection options are written only when they differ from their defaults.
RSMTPHost TextToSMTPHost(std::string_view line);

}  // namespace listora
