// Sending one finished message through one SMTP server.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "mail/smtp_host.h"

namespace listora {

struct TMailUnit {
    std::string FromAddress, FromName, ToAddress, ToName, Subject, Body, ContentType;
    std::string ListUnsubscribe;  // the one-click unsubscribe URL, or empty for none
};

// A message the server or the network did not take: the reason as the library or server gave it.
class MailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TransportSettings {
    std::string caFile;         // trust this CA bundle instead of the system's (tests)
    long connectSeconds = 60;   // cannot connect within this: failed
    long stallSeconds = 60;     // no progress, or no server reply, for this long: failed
};

// One SMTP client for a run of messages. With the server's keepConnection it keeps its connection
// between messages (a connection whose transaction failed is closed, so the next message starts
// on a clean one; a kept connection that dropped gets one new attempt); otherwise every message has
// a connection of its own. AUTH LOGIN when the server has a login; the security of
// the server record; certificates and host names verified.
class SmtpTransport {
public:
    SmtpTransport(const RSMTPHost& host, TransportSettings settings = {});
    ~SmtpTransport();
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    // Throws MailError when the message was not taken.
    void send(const TMailUnit& mail);
    long connectionsOpened() const { return connections_; }

private:
    void perform(const std::string& data, bool fresh);

    RSMTPHost host_;
    TransportSettings settings_;
    std::string url_;
    void* curl_ = nullptr;
    long connections_ = 0;
};

// One message on a connection of its own. False, contacting nothing, when the host is blank;
// throws MailError when the attempt failed.
bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings = {});

}  // namespace listora
