// One outgoing SMTP server and its line in "smtp.vdb".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace listora {

struct RSMTPHost {
    std::string ID, name, host;
    std::int32_t port = 25;
    std::string userLogin, userPsw, agentName, active, defaultEmail;
    bool operator==(const RSMTPHost&) const = default;
};

// A text that should hold an integer but does not.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decimal, optional sign, within 32 bits; anything else (also the empty text) throws.
std::int32_t ParseInt32(std::string_view text);

// All texts empty, port 25, agentName "Listora", active "no".
void ClearSMTPHost(RSMTPHost& host);
std::string SMTPHostToText(const RSMTPHost& host);
// Every field from the line (missing keys give empty values); throws ConversionError when the port
// is not an integer.
RSMTPHost TextToSMTPHost(std::string_view line);

}  // namespace listora
