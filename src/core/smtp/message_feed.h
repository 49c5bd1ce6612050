// What the SMTP client sends and what it reports: a message ready for the wire, what became of
// each of its recipients, and the feed the connections take their messages from.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/smtp/outcome.h"
#include "core/smtp/smtp_protocol.h"
#include "core/smtp/smtp_types.h"

namespace listora {

struct OutgoingMessage {
    std::size_t id = 0;      // the feed's own
    std::size_t server = 0;  // which server of the send's pool it went to
    Envelope envelope;
    std::string data;  // as DATA sends it: DataBody() of the message
};

// What became of one recipient of a message.
struct RecipientResult {
    // Sent, Temporary, Permanent, Unknown, or NotTried when the server could not be used (see
    // MessageResult::serverUnusable) or the send stopped before it began.
    Outcome kind = Outcome::NotTried;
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
    // After `done` for a message the server could not take (MessageResult::serverUnusable): true
    // when the server is to be tried again later (it is one of several, set aside for a while),
    // false when it is not to be used again in this send.
    virtual bool tryServerLater(const OutgoingMessage&) { return false; }
    // A connection broke with letters under way (after their `done`).
    virtual void connectionBroke(const std::string& /*why*/) {}
    // The connections open now (from the connect to the close of their socket), out of the limit.
    virtual void connections(int /*open*/, int /*limit*/) {}
};

struct ClientStats {
    long connectionsOpened = 0;
    int peakOpen = 0;  // the most connections open at one moment
};

}  // namespace listora
