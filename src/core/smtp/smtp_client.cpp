/*
 * Runs every server's connections on one event loop in the calling thread until all of them have
 * closed. Then it settles the messages still given back for a new attempt and adds up each
 * server's stats. It also turns a send's factory, or a single mail unit, into a message ready for
 * the wire.
 */
#include "core/smtp/smtp_client.h"

#include <algorithm>
#include <memory>

#include "core/letter/mime_message.h"
#include "core/smtp/smtp_connection.h"
#include "core/text/strings.h"

namespace listora {

using smtp_detail::Client;
using smtp_detail::Held;

ClientStats RunSmtpClient(const RSMTPHost& host, const TransportSettings& settings, int connections,
                          MessageFeed& feed) {
    return RunSmtpPool({{host, connections, &feed}}, settings);
}

ClientStats RunSmtpPool(const std::vector<PoolServer>& servers, const TransportSettings& settings) {
    boost::asio::io_context io;
    std::vector<std::unique_ptr<Client>> clients;
    for (const PoolServer& s : servers) {
        clients.push_back(std::make_unique<Client>(io, s.host, settings, *s.feed));
        // Clamps the connections to 1 to 8: 0 gives 1, and 12 gives 8.
        clients.back()->limit = std::max(1, std::min(s.connections, 8));
    }
    // Every client is built before any starts, and run() returns only when no handler is left,
    // that is once every connection of every server has closed.
    for (auto& c : clients) c->start(c->limit);
    io.run();
    ClientStats stats;
    for (auto& c : clients) {
        // Messages given back for a new attempt when no connection was left to take them.
        while (!c->again.empty()) {
            Held h = std::move(c->again.front());
            c->again.pop_front();
            MessageResult result;
            // Each recipient is settled as temporary, so the feed hears `done` once for every
            // message it handed out, even for these.
            result.recipients.assign(h.message.envelope.to.size(),
                                     {Outcome::Temporary, {}, "the connection broke before the message was sent"});
            c->feed.done(h.message, result);
        }
        stats.connectionsOpened += c->stats.connectionsOpened;
        // This is the sum of each server's own peak, which can exceed the most connections open at
        // one moment across the pool.
        stats.peakOpen += c->stats.peakOpen;
    }
    return stats;
}

OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from, std::string_view to,
                               std::string_view body, std::string_view listUnsubscribe, std::size_t id,
                               std::string_view messageIdLocal, std::string_view envelopeFrom,
                               std::string_view subject) {
    // The short form gives no recipient name and no text alternative.
    return PrepareMessage(factory, from, {to, {}, body, {}, listUnsubscribe, messageIdLocal, subject}, id,
                          envelopeFrom);
}

OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from,
                               const MessageFactory::Personal& personal, std::size_t id,
                               std::string_view envelopeFrom) {
    MimeOutput built = factory.build(personal);
    // A To field with no address is an error before any envelope is built.
    if (built.recipients.empty())
        throw MailError("'" + std::string(personal.toAddress) + "' holds no recipient address");
    OutgoingMessage m;
    m.id = id;
    // The envelope sender falls back to the header's from address when none is given.
    m.envelope.from = WithoutControlCharacters(envelopeFrom.empty() ? from : envelopeFrom);
    for (std::string& r : built.recipients) m.envelope.to.push_back(WithoutControlCharacters(r));
    m.data = DataBody(built.data);
    return m;
}

OutgoingMessage PrepareMessage(const TMailUnit& mail, const std::string& mailer, std::size_t id) {
    // The parts every letter shares come from the unit; the recipient's parts go in the Personal
    // below.
    MimeInput shared{mail.FromAddress, mail.FromName, {}, mail.Subject, {}, mail.ContentType, mailer, {}, {}};
    shared.pictures = mail.Pictures;
    shared.listId = mail.ListId;
    const MessageFactory factory(std::move(shared));
    // A one-off factory built for this mail; the Message-ID name and subject of the Personal are
    // left empty.
    return PrepareMessage(factory, mail.FromAddress,
                          {mail.ToAddress, mail.ToName, mail.Body, mail.TextBody, mail.ListUnsubscribe, {}, {}}, id);
}

}  // namespace listora
