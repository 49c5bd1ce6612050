// Sending one finished message through one SMTP server.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail/smtp_host.h"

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
    std::string caFile;         // trust this CA bundle instead of the system's (tests)
    long connectSeconds = 60;   // cannot connect within this: failed
    long stallSeconds = 60;     // no progress, or no server reply, for this long: failed
};

// One SMTP client for a run of messages. With the server's keepConnection it keeps its connection
// between messages (a connection whose transaction failed is closed, so the next message starts
// on a clean one; a kept connection that dropped before the message's end was sent gets one new
// attempt, one that dropped after it never does); otherwise every message has
// a connection of its own. AUTH LOGIN when the server has a login; the security of
// the server record; certificates and host names verified.
class SmtpTransport {
public:
    SmtpTransport(const RSMTPHost& host, TransportSettings settings = {});
    ~SmtpTransport();
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    // The server's reply to the message's end; throws MailError when the message was not taken.
    SmtpReply send(const TMailUnit& mail);
    long connectionsOpened() const { return connections_; }
    // Ends the kept connection, so that the next message opens a new one.
    void reconnect();

    // libcurl hands the server's replies here.
    void noteReply(std::string_view line);

private:
    void perform(const std::string& data, bool fresh);

    RSMTPHost host_;
    TransportSettings settings_;
    std::string url_;
    void* curl_ = nullptr;
    long connections_ = 0;
    bool forceFresh_ = false;
    bool dataEnded_ = false;   // the message was handed over whole: the next reply is its answer
    std::string dataReply_;    // the reply to the message's end
    std::string errorReply_;   // the last 4xx or 5xx reply
public:
    void noteDataEnded() { dataEnded_ = true; }
};

// One message on a connection of its own. False, contacting nothing, when the host is blank;
// throws MailError when the attempt failed.
bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings = {});

}  // namespace listora
