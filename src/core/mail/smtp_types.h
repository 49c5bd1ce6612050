// What the SMTP code passes around: a finished message to send, a server's reply, the error a
// failed message raises, and the connection's time limits.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace listora {

struct TMailUnit {
    std::string FromAddress, FromName, ToAddress, ToName, Subject, Body, ContentType;
    std::string ListUnsubscribe;  // the one-click unsubscribe URL, or empty for none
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
    enum class Kind {
        Permanent,  // the server refused with 5xx (or the message cannot be sent at all)
        Temporary,  // 4xx: the server may take it later
        Unknown,    // the final dot went out and no reply came: the server may have it
        Fatal,      // the server cannot be used at all: no connection, TLS failed, login refused
    };
    explicit MailError(const std::string& what, Kind kind = Kind::Permanent, SmtpReply reply = {})
        : std::runtime_error(what), kind_(kind), reply_(std::move(reply)) {}
    Kind kind() const { return kind_; }
    const SmtpReply& reply() const { return reply_; }

private:
    Kind kind_;
    SmtpReply reply_;
};

struct TransportSettings {
    std::string caFile;          // trust this CA bundle instead of the system's (tests)
    long connectSeconds = 60;    // cannot connect within this: failed
    long stallSeconds = 60;      // no progress, or no server reply, for this long: failed
    long messageSeconds = 600;   // one message's whole transaction takes longer: failed
};

}  // namespace listora
