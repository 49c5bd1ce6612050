/*
 * Parses one SMTP reply line into its code, enhanced status and text, and sends one message on a
 * connection of its own. SendMail copies the host with keepConnection turned off, prepares the
 * message and hands it to a SingleMessage feed, which gives it to the SMTP client once and keeps
 * the result the client reports through done. After the client run, check turns that result into a
 * MailError when any recipient was not sent, so a normal return means every recipient was taken.
 */
#include "mail/MailLib.h"

#include "mail/smtp_client.h"
#include "text/strings.h"

namespace listora {

SmtpReply ParseSmtpReply(std::string_view line) {
    SmtpReply r;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Fewer than three characters, or a non-digit among the first three, leaves code 0 and the
    // enhanced code and text empty.
    if (line.size() < 3) return r;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return r;
        r.code = r.code * 10 + (line[i] - '0');
    }
    std::string_view rest = line.substr(3);
    // One space or hyphen after the code is dropped: "250-" marks a continued multiline reply,
    // "250 " the last line.
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
    // An enhanced status code: class.subject.detail, the class matching the reply's first digit.
    const std::size_t sp = rest.find(' ');
    const std::string_view first = rest.substr(0, sp);
    int dots = 0;
    bool digits = !first.empty();
    for (char c : first) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') digits = false;
    }
    // Example: "550 5.1.1 no such user" gives code 550, enhanced "5.1.1" and text "no such user".
    // "250 5.0.0 ok" keeps "5.0.0 ok" as text because the class 5 does not match the code's first
    // digit 2.
    if (digits && dots == 2 && first.front() == line.front() && first.back() != '.' && first.find("..") == std::string_view::npos) {
        r.enhanced = std::string(first);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    r.text = std::string(rest);
    return r;
}

namespace {

// One message, kept for its outcome.
class SingleMessage : public MessageFeed {
public:
    explicit SingleMessage(OutgoingMessage m) : message_(std::move(m)) {}
    Take take() override {
        Take t;
        // A second call returns a default Take, which ends the feed, so the client sends the
        // message only once.
        if (given_) return t;
        given_ = true;
        t.kind = Take::Kind::Message;
        t.message = message_;
        return t;
    }
    void done(const OutgoingMessage&, const MessageResult& result) override {
        result_ = result;
        settled_ = true;
    }
    // Throws MailError unless every recipient was taken.
    void check() const {
        // The client never called done, so the outcome is unknown to the sender and is reported as
        // temporary.
        if (!settled_) throw MailError("the message was not sent", MailError::Kind::Temporary);
        for (const RecipientResult& r : result_.recipients) {
            if (r.kind == RecipientResult::Kind::Sent) continue;
            MailError::Kind kind = MailError::Kind::Permanent;
            // An unusable server makes the error Fatal whatever the recipient's own kind.
            // Otherwise the first recipient that was not sent decides the kind and is the one
            // thrown.
            if (result_.serverUnusable) kind = MailError::Kind::Fatal;
            else if (r.kind == RecipientResult::Kind::Temporary) kind = MailError::Kind::Temporary;
            else if (r.kind == RecipientResult::Kind::Unknown) kind = MailError::Kind::Unknown;
            throw MailError(r.reason, kind, r.reply);
        }
    }

private:
    OutgoingMessage message_;
    bool given_ = false, settled_ = false;
    MessageResult result_;
};

}  // namespace

bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings,
              std::string* messageId) {
    if (Trim(host.host).empty()) return false;
    RSMTPHost single = host;
    // This forces a connection for this message alone, even when the server record keeps its
    // connections.
    single.keepConnection = false;
    OutgoingMessage message = PrepareMessage(mail, host.agentName);
    if (messageId) *messageId = MessageIdOf(message.data);
    SingleMessage feed(std::move(message));
    RunSmtpClient(single, settings, 1, feed);
    feed.check();
    return true;
}

}  // namespace listora
