// The SMTP client: one or more connections to one server, all served by one event loop in the
// calling thread, sending what a feed hands them. Where the server offers PIPELINING, a message's
// MAIL, RCPT and DATA travel together, and with the previous message's end of data on a kept
// connection, so a message costs about one round trip. Every outcome is per recipient, with the
// server's own reply, and "unknown" when the connection broke after the final dot went out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/letter/mime_message.h"
#include "core/smtp/message_feed.h"
#include "core/smtp/smtp_host.h"
#include "core/smtp/smtp_types.h"

namespace listora {

// Runs up to `connections` connections (1 to 8) to the server until the feed ends and every
// message taken is settled. A connection counts from its connect until its socket is closed, and
// no more than `connections` are ever open at once: a replacement for a connection that is still
// waiting for its last reply or closing waits for it (it may overlap only below the limit). The
// server's keepConnection, maxPerConnection and security are followed; certificates and host
// names are verified against the system's CAs or settings.caFile.
ClientStats RunSmtpClient(const RSMTPHost& host, const TransportSettings& settings, int connections, MessageFeed& feed);

// Several servers at once on one event loop (a relay pool): each with its own connections and
// the feed of its share of the send. The stats add up every server's.
struct PoolServer {
    RSMTPHost host;
    int connections = 1;
    MessageFeed* feed = nullptr;
};
ClientStats RunSmtpPool(const std::vector<PoolServer>& servers, const TransportSettings& settings);

// The envelope and data of one message of a send, from the send's factory (the To list gives the
// recipients); throws MailError when it holds no recipient.
// `messageIdLocal` names the letter in its Message-ID, `envelopeFrom` (when not empty) is its
// envelope sender in place of `from`, and `subject` (when not empty) its own subject.
OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from, std::string_view to,
                               std::string_view body, std::string_view listUnsubscribe, std::size_t id,
                               std::string_view messageIdLocal = {}, std::string_view envelopeFrom = {},
                               std::string_view subject = {});
// The same with everything one message adds: its recipient's name, its text alternative.
OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from,
                               const MessageFactory::Personal& personal, std::size_t id,
                               std::string_view envelopeFrom = {});
// The same for a single message.
OutgoingMessage PrepareMessage(const TMailUnit& mail, const std::string& mailer, std::size_t id = 0);

}  // namespace listora
