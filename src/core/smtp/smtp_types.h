// What the SMTP code passes around: a finished message to send, a server's reply, the error a
// failed message raises, and the connection's time limits.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/letter/mime_message.h"
#include "core/smtp/outcome.h"

namespace listora {

struct TMailUnit {
    std::string FromAddress, FromName, ToAddress, ToName, Subject, Body, ContentType;
    std::string ListUnsubscribe;  // the one-click unsubscribe URL, or empty for none
    std::string TextBody;         // an HTML body's text alternative
    MimePictures Pictures;        // the pictures an HTML body names by "cid:"
    std::string ListId;
};

// A reply of the server: "250 2.0.0 queued" is code 250, enhanced "2.0.0", text "queued".
struct SmtpReply {
    int code = 0;
    std::string enhanced, text;
};
SmtpReply ParseSmtpReply(std::string_view line);

// A message the server or the network did not take: the reason as the library or server gave it,
// and what it means for the send.
class MailError : public std::runtime_error {
public:
    // `outcome` is Permanent (refused with 5xx, or it cannot be sent at all), Temporary (4xx),
    // Unknown (the final dot went out and no reply came) or NotTried (the server could not be
    // used: no connection, TLS failed, the login refused).
    explicit MailError(const std::string& what, Outcome outcome = Outcome::Permanent, SmtpReply reply = {})
        : std::runtime_error(what), outcome_(outcome), reply_(std::move(reply)) {}
    Outcome outcome() const { return outcome_; }
    const SmtpReply& reply() const { return reply_; }

private:
    Outcome outcome_;
    SmtpReply reply_;
};

struct TransportSettings {
    std::string caFile;         // trust this CA bundle instead of the system's (tests)
    long connectSeconds = 60;   // cannot connect within this: failed
    long stallSeconds = 60;     // no progress, or no server reply, for this long: failed
    long messageSeconds = 600;  // one message's whole transaction takes longer: failed
};

}  // namespace listora
