// Sending one finished message through one SMTP server, on a connection of its own.
#pragma once

#include <string>
#include <string_view>

#include "core/smtp/smtp_host.h"
#include "core/smtp/smtp_types.h"

namespace listora {

// One message on a connection of its own. False, contacting nothing, when the host is blank;
// throws MailError when the attempt failed. `messageId`, when given, receives the message's
// Message-Id (without angle brackets).
bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings = {},
              std::string* messageId = nullptr);

}  // namespace listora
