/*
 * Sends one finished message through SMTP. SendMail copies the host with keepConnection off,
 * prepares the message, wraps it in a feed that hands it out once, runs the client with one
 * connection, then checks the result the feed recorded.
 */
#include "core/send/send_mail.h"

#include "core/smtp/smtp_client.h"
#include "core/text/strings.h"

namespace listora {

namespace {

// One message, kept for its outcome.
class SingleMessage : public MessageFeed {
public:
    explicit SingleMessage(OutgoingMessage m) : message_(std::move(m)) {}
    Take take() override {
        Take t;
        // Later calls return a default Take, so the client gets the message only once.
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
        if (!settled_) throw MailError("the message was not sent", Outcome::Temporary);
        for (const RecipientResult& r : result_.recipients) {
            if (r.kind == Outcome::Sent) continue;
            // The first recipient not sent throws; when the server was unusable, its kind becomes
            // NotTried.
            throw MailError(r.reason, result_.serverUnusable ? Outcome::NotTried : r.kind, r.reply);
        }
    }

private:
    OutgoingMessage message_;
    bool given_ = false, settled_ = false;
    MessageResult result_;
};

}  // namespace

bool SendMail(const RSMTPHost& host, const TMailUnit& mail, const TransportSettings& settings, std::string* messageId) {
    // A host of only spaces also counts as blank.
    if (Trim(host.host).empty()) return false;
    RSMTPHost single = host;
    single.keepConnection = false;
    OutgoingMessage message = PrepareMessage(mail, host.agentName);
    // Read before the message is moved into the feed.
    if (messageId) *messageId = MessageIdOf(message.data);
    SingleMessage feed(std::move(message));
    RunSmtpClient(single, settings, 1, feed);
    feed.check();
    return true;
}

}  // namespace listora
