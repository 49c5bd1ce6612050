// The SMTP client: one or more connections to one server, all served by one event loop in the
// calling thread, sending what a feed hands them. Where the server offers PIPELINING, a message's
// MAIL, RCPT and DATA travel together, and with the previous message's end of data on a kept
// connection, so a message costs about one round trip. Every outcome is per recipient, with the
// server's own reply, and "unknown" when the connection broke after the final dot went out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "mail/smtp_host.h"
#include "mail/smtp_types.h"
#include "mail/mime_message.h"
#include "mail/smtp_protocol.h"

namespace listora {

struct OutgoingMessage {
    std::size_t id = 0;  // the feed's own
    Envelope envelope;
    std::string data;    // as DATA sends it: DataBody() of the message
};

// What became of one recipient of a message.
struct RecipientResult {
    enum class Kind {
        Sent,
        Temporary,  // refused with 4xx, or the connection broke before the message went
        Permanent,  // refused with 5xx, or the message cannot go to this server at all
        Unknown,    // the final dot went out and no reply came: the server may have it
        NotTried,   // the server could not be used (see MessageResult::serverUnusable)
    };
    Kind kind = Kind::NotTried;
    SmtpReply reply;     // the reply that settled it; code 0 when none came
    std::string reason;  // in words, for the user and the log
};

struct MessageResult {
    std::vector<RecipientResult> recipients;  // in the envelope's order
    // No connection, TLS failed, the login was refused, the server would not talk: nothing was
    // sent, and nothing else will be.
    bool serverUnusable = false;
};

// Where the connections get their messages and report what became of them. Called on the event
// loop's thread only, one call at a time.
class MessageFeed {
public:
    using Clock = std::chrono::steady_clock;
    struct Take {
        enum class Kind { Message, Wait, End } kind = Kind::End;
        OutgoingMessage message;  // Message: the next one to send
        Clock::time_point until;  // Wait: ask again then
    };
    virtual ~MessageFeed() = default;
    // A connection can take another message. End: nothing more for this connection.
    virtual Take take() = 0;
    // A message taken a while ago is about to start on its connection: false leaves it unsent
    // (settled as not tried), as after a stop.
    virtual bool stillToSend(const OutgoingMessage&) { return true; }
    // The message's data goes out now (after this the server may have it).
    virtual void writing(const OutgoingMessage&) {}
    // The user stopped the work: a connection whose messages have not had their end of data
    // written gives them up at once (settled as not tried) rather than wait for a slow server; a
    // message whose end went out still waits for its reply.
    virtual bool stopping() { return false; }
    // Called once for every message taken.
    virtual void done(const OutgoingMessage& message, const MessageResult& result) = 0;
    // The connections open now (from the connect to the close of their socket), out of the limit.
    virtual void connections(int /*open*/, int /*limit*/) {}
};

struct ClientStats {
    long connectionsOpened = 0;
    int peakOpen = 0;  // the most connections open at one moment
};

// Runs up to `connections` connections (1 to 8) to the server until the feed ends and every
// message taken is settled. A connection counts from its connect until its socket is closed, and
// no more than `connections` are ever open at once: a replacement for a connection that is still
// waiting for its last reply or closing waits for it (it may overlap only below the limit). The
// server's keepConnection, maxPerConnection and security are followed; certificates and host
// names are verified against the system's CAs or settings.caFile.
ClientStats RunSmtpClient(const RSMTPHost& host, const TransportSettings& settings, int connections,
                          MessageFeed& feed);

// The envelope and data of one message of a send, from the send's factory (the To list gives the
// recipients); throws MailError when it holds no recipient.
// `messageIdLocal` names the letter in its Message-ID, `envelopeFrom` (when not empty) is its
// envelope sender in place of `from`.
OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from, std::string_view to,
                               std::string_view body, std::string_view listUnsubscribe, std::size_t id,
                               std::string_view messageIdLocal = {}, std::string_view envelopeFrom = {});
// The same for a single message.
OutgoingMessage PrepareMessage(const TMailUnit& mail, const std::string& mailer, std::size_t id = 0);

}  // namespace listora
