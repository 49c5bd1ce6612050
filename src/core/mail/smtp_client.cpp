#include "mail/smtp_client.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <memory>
#include <optional>

#include "mail/mime_message.h"
#include "text/strings.h"

namespace listora {

namespace {

// Why a TLS handshake failed, in words. A server that answers in plain text (an SMTP greeting
// where a TLS record should be) is the common case of a wrong port or security setting.
std::string TlsFailure(const std::string& host, const boost::system::error_code& ec) {
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
            reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_HTTP_REQUEST)
            return "the server " + host + " does not speak TLS on this port (it answered in plain text): use the "
                   "security \"starttls\" on this port, or the server's TLS port (usually 465)";
    }
    return "the TLS connection to " + host + " failed: " + ec.message();
}


namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Kind = RecipientResult::Kind;

bool HasLogin(const RSMTPHost& h) { return !h.userLogin.empty() || !h.userPsw.empty(); }

std::string Base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// "550 5.1.1 no such user", as the user reads it.
std::string Said(const SmtpReply& r) {
    std::string s = std::to_string(r.code);
    if (!r.enhanced.empty()) s += " " + r.enhanced;
    if (!r.text.empty()) s += " " + r.text;
    return s;
}

Kind KindOf(const SmtpReply& r) {
    if (r.code / 100 == 2) return Kind::Sent;
    if (r.code / 100 == 4) return Kind::Temporary;
    return Kind::Permanent;
}

// A message that was taken and not yet settled, and whether it had its one new attempt.
struct Held {
    OutgoingMessage message;
    bool retried = false;
};

class Connection;

class Client {
public:
    Client(const RSMTPHost& server, const TransportSettings& limits, MessageFeed& source)
        : host(server), settings(limits), feed(source), tls(ssl::context::tls_client) {
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        if (limits.caFile.empty()) {
            tls.set_default_verify_paths(ec);
        } else {
            tls.load_verify_file(limits.caFile, ec);
        }
        tls.set_verify_mode(ssl::verify_peer);
        hostName = Trim(server.host);
        ehloName = EhloName();
    }

    void start(int connections);
    // A new connection for the slot, when the server is still usable; it asks for work before it
    // connects.
    void restart(int slot);
    // A connection wants to connect: true when it may now (and it counts as open from here);
    // else it waits for `closed` to let it go.
    bool mayOpen(const std::shared_ptr<Connection>& c);
    // A connection that counted as open closed its socket: a waiting one may connect.
    void closed();
    // The first message given back for a new attempt, or a new one from the feed.
    MessageFeed::Take take(std::optional<Held>& held);
    void settle(const Held& h, MessageResult result);

    asio::io_context io;
    const RSMTPHost& host;
    const TransportSettings& settings;
    MessageFeed& feed;
    ssl::context tls;
    std::string hostName, ehloName;
    std::deque<Held> again;  // given back by a broken connection, for the next one
    bool unusable = false;   // the server cannot be used: no new connections
    ClientStats stats;
    int limit = 1;           // connections open at once, at most
    int open = 0;            // connections open now
    std::deque<std::shared_ptr<Connection>> waiting;  // ready to connect once one closes

private:
    static std::string EhloName() {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) return {};
        const std::string_view n(name);
        if (n.find('.') == std::string_view::npos) return {};
        for (char c : n)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return {};
        return std::string(n);
    }
};

// One TCP connection, from the connect to the QUIT. What the server is expected to answer is kept
// in order, so that commands written together are matched with their replies as they come.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Client& client, int slot)
        : c_(client), slot_(slot), stream_(client.io, client.tls), deadline_(client.io), wait_(client.io) {}

    void start() { askForWork(); }
    // Let through by the client after waiting for a free connection.
    void openNow() { opening(); }

private:
    enum class Expect { Greeting, Ehlo, Helo, StartTls, AuthUser, AuthPassword, AuthDone, Envelope, End, AbortEnd, Rset, Quit };
    enum class Phase { Idle, Connecting, Setup, Ready, Closing, Closed };

    struct Txn {
        Held held;
        PipelinedTransaction t;
        std::size_t next = 0;       // without pipelining: the command to write next
        std::uint64_t endAt = 0;    // the byte count at which its final dot has been written
        bool bodyQueued = false;
        Clock::time_point started;
        Txn(Held h) : held(std::move(h)), t(held.message.envelope), started(Clock::now()) {}
    };

    // --- the work ---

    void askForWork() {
        if (phase_ == Phase::Closed) return;
        if (retiring_ || c_.unusable) return finishUp();
        MessageFeed::Take t = c_.take(held_);
        if (t.kind == MessageFeed::Take::Kind::End) return finishUp();
        if (t.kind == MessageFeed::Take::Kind::Wait) {
            wait_.expires_at(t.until);
            wait_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
                if (!ec) self->askForWork();
            });
            return;
        }
        if (!held_) held_ = Held{std::move(t.message), false};
        if (phase_ == Phase::Idle) return connect();
        beginTransaction();
    }

    // No more messages for this connection: QUIT when it is open, else nothing.
    void finishUp() {
        if (phase_ == Phase::Ready && txns_.empty()) {
            phase_ = Phase::Closing;
            queue("QUIT\r\n", Expect::Quit);
        } else if (phase_ == Phase::Idle) {
            close(/*restart=*/false);
        }
    }

    // A message in hand: connect when a connection is free, else wait for one to close.
    void connect() {
        phase_ = Phase::Connecting;
        if (c_.mayOpen(shared_from_this())) opening();
    }

    void opening() {
        if (phase_ == Phase::Closed) return;
        if (c_.unusable || (held_ && !c_.feed.stillToSend(held_->message))) {
            // The server failed, or the send stopped, while this one waited its turn: its
            // message was never begun.
            if (held_) {
                MessageResult result;
                result.recipients.assign(held_->message.envelope.to.size(),
                                         {Kind::NotTried, {}, c_.unusable ? "not sent: the server could not be used"
                                                                          : "not sent: the send stopped"});
                const Held h = std::move(*held_);
                held_.reset();
                c_.settle(h, std::move(result));
            }
            return close(/*restart=*/false);
        }
        counted_ = true;
        ++c_.open;
        c_.stats.peakOpen = std::max(c_.stats.peakOpen, c_.open);
        c_.feed.connections(c_.open, c_.limit);
        ++c_.stats.connectionsOpened;
        armDeadline();
        auto resolver = std::make_shared<tcp::resolver>(c_.io);
        const int port = c_.host.port > 0 ? c_.host.port : 25;
        resolver->async_resolve(
            c_.hostName, std::to_string(port),
            [self = shared_from_this(), resolver](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                if (ec) return self->setupFailed("could not find the SMTP server " + self->c_.hostName + ": " + ec.message());
                asio::async_connect(self->stream_.lowest_layer(), results,
                                    [self](const boost::system::error_code& ec2, const tcp::endpoint&) {
                                        self->connected(ec2);
                                    });
            });
    }

    void connected(const boost::system::error_code& ec) {
        if (phase_ == Phase::Closed) return;
        if (ec)
            return setupFailed("could not connect to the SMTP server " + c_.hostName + ":" +
                               std::to_string(c_.host.port) + ": " + ec.message());
        boost::system::error_code ignored;
        stream_.lowest_layer().set_option(tcp::no_delay(true), ignored);
        phase_ = Phase::Setup;
        progress();
        if (c_.host.security == kSecurityTls) {
            handshake([this] {
                expect_.push_back(Expect::Greeting);
                read();
            });
            return;
        }
        expect_.push_back(Expect::Greeting);
        read();
    }

    template <typename Then>
    void handshake(Then then) {
        SSL_set_tlsext_host_name(stream_.native_handle(), c_.hostName.c_str());
        stream_.set_verify_callback(ssl::host_name_verification(c_.hostName));
        stream_.async_handshake(ssl::stream_base::client,
                                [self = shared_from_this(), then](const boost::system::error_code& ec) {
                                    if (self->phase_ == Phase::Closed) return;
                                    if (ec) return self->setupFailed(TlsFailure(self->c_.hostName, ec));
                                    self->tls_ = true;
                                    self->progress();
                                    then();
                                });
    }

    // --- bytes in and out ---

    void read() {
        auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
            self->received(ec, n);
        };
        if (tls_) {
            stream_.async_read_some(asio::buffer(in_), handler);
        } else {
            stream_.next_layer().async_read_some(asio::buffer(in_), handler);
        }
    }

    void received(const boost::system::error_code& ec, std::size_t n) {
        if (phase_ == Phase::Closed) return;
        if (ec) {
            if (expect_.empty() && txns_.empty() && !held_ && phase_ != Phase::Setup && phase_ != Phase::Connecting)
                return close(/*restart=*/true);  // the server closed an idle connection
            return broke(ec == asio::error::eof ? "the server closed the connection"
                                                : "the connection broke: " + ec.message());
        }
        progress();
        if (!reader_.feed(std::string_view(in_.data(), n)))
            return broke("the server's reply broke the protocol: " + reader_.error());
        SmtpReplyLines reply;
        while (phase_ != Phase::Closed && reader_.next(reply)) {
            if (expect_.empty()) {
                // A word nobody asked for: a server about to close (421) says so; nothing is
                // under way, so the connection ends quietly and another takes its place.
                return close(/*restart=*/true);
            }
            const Expect e = expect_.front();
            expect_.pop_front();
            if (!answer(e, reply)) return;  // answer() has started a TLS handshake or ended the connection
        }
        if (phase_ != Phase::Closed) read();
    }

    void queue(std::string_view bytes, std::optional<Expect> reply) {
        out_.append(bytes);
        if (reply) expect_.push_back(*reply);
        if (!writing_) flush();
    }

    void flush() {
        if (out_.empty() || phase_ == Phase::Closed) return;
        writing_ = true;
        sending_.swap(out_);
        out_.clear();
        auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
            self->written(ec, n);
        };
        if (tls_) {
            asio::async_write(stream_, asio::buffer(sending_), handler);
        } else {
            asio::async_write(stream_.next_layer(), asio::buffer(sending_), handler);
        }
    }

    void written(const boost::system::error_code& ec, std::size_t n) {
        writing_ = false;
        if (phase_ == Phase::Closed) return;
        if (ec) return broke("the connection broke while writing: " + ec.message());
        written_ += n;
        sending_.clear();
        progress();
        if (closeWhenWritten_ && out_.empty()) return close(/*restart=*/false);
        flush();
    }

    // --- replies ---

    // False when reading must not go on here (a handshake follows, or the connection ended).
    bool answer(Expect e, const SmtpReplyLines& reply) {
        const SmtpReply r = reply.last();
        switch (e) {
            case Expect::Greeting:
                if (r.code != 220) return setupFailed("the SMTP server " + c_.hostName + " would not talk: " + Said(r)), false;
                queue("EHLO " + ehloName() + "\r\n", Expect::Ehlo);
                return true;
            case Expect::Ehlo:
                if (r.code != 250) {
                    queue("HELO " + ehloName() + "\r\n", Expect::Helo);  // a server from before ESMTP
                    return true;
                }
                ehlo_ = ParseEhlo(reply);
                return secure();
            case Expect::Helo:
                if (r.code != 250) return setupFailed("the SMTP server " + c_.hostName + " refused the greeting: " + Said(r)), false;
                ehlo_ = {};
                return secure();
            case Expect::StartTls:
                if (r.code != 220) return setupFailed("the SMTP server " + c_.hostName + " refused STARTTLS: " + Said(r)), false;
                handshake([this] {
                    reader_ = {};  // nothing sent before the handshake counts after it
                    queue("EHLO " + ehloName() + "\r\n", Expect::Ehlo);
                    read();
                });
                return false;
            case Expect::AuthUser:
                if (r.code != 334) return loginRefused(r), false;
                queue(Base64(c_.host.userLogin) + "\r\n", Expect::AuthPassword);
                return true;
            case Expect::AuthPassword:
                if (r.code != 334) return loginRefused(r), false;
                queue(Base64(c_.host.userPsw) + "\r\n", Expect::AuthDone);
                return true;
            case Expect::AuthDone:
                if (r.code != 235) return loginRefused(r), false;
                authenticated_ = true;
                ready();
                return true;
            case Expect::Envelope:
                return envelopeReply(reply);
            case Expect::End:
            case Expect::AbortEnd:
                return endReply(reply);
            case Expect::Rset:
                return true;
            case Expect::Quit:
                close(/*restart=*/false);
                return false;
        }
        return true;
    }

    // After EHLO: STARTTLS when it is wanted, then the login, then messages.
    bool secure() {
        const std::string& security = c_.host.security;
        if (!tls_ && security != kSecurityNone) {
            if (ehlo_.startTls) {
                queue("STARTTLS\r\n", Expect::StartTls);
                return true;
            }
            if (security == kSecurityStartTls)
                return setupFailed("the SMTP server " + c_.hostName + " does not offer STARTTLS, which its settings require"), false;
            if (HasLogin(c_.host))
                return setupFailed("the server " + c_.hostName +
                                   " does not offer STARTTLS, so the login would travel unencrypted; nothing was "
                                   "sent. Use a server that offers it, or set the server's security to \"none\" if "
                                   "you accept that"),
                       false;
        }
        if (HasLogin(c_.host) && !authenticated_) {
            if (ehlo_.auth.count("LOGIN")) {
                queue("AUTH LOGIN\r\n", Expect::AuthUser);
            } else if (ehlo_.auth.count("PLAIN")) {
                std::string plain(1, '\0');
                plain += c_.host.userLogin;
                plain += '\0';
                plain += c_.host.userPsw;
                queue("AUTH PLAIN " + Base64(plain) + "\r\n", Expect::AuthDone);
            } else {
                return setupFailed("the SMTP server " + c_.hostName +
                                   " offers no login this program knows (AUTH LOGIN or PLAIN); clear the login "
                                   "in the server's settings if it needs none"),
                       false;
            }
            return true;
        }
        ready();
        return true;
    }

    void loginRefused(const SmtpReply& r) {
        setupFailed("the SMTP server " + c_.hostName + " refused the login: " + Said(r));
    }

    void ready() {
        phase_ = Phase::Ready;
        if (held_) return beginTransaction();
        askForWork();
    }

    // The held message's commands go out: together when the server pipelines, else MAIL first.
    void beginTransaction() {
        Held h = std::move(*held_);
        held_.reset();
        if (!c_.feed.stillToSend(h.message)) {
            MessageResult result;
            result.recipients.assign(h.message.envelope.to.size(), {Kind::NotTried, {}, "not sent: the send stopped"});
            c_.settle(h, std::move(result));
            return askForWork();
        }
        if (ehlo_.maxSize > 0 && h.message.data.size() > ehlo_.maxSize) {
            MessageResult result;
            const std::string why = "the message (" + std::to_string(h.message.data.size()) +
                                    " bytes) is larger than the server takes (" + std::to_string(ehlo_.maxSize) + ")";
            result.recipients.assign(h.message.envelope.to.size(), {Kind::Permanent, {}, why});
            c_.settle(h, std::move(result));
            return askForWork();
        }
        txns_.emplace_back(std::move(h));
        Txn& t = txns_.back();
        if (resetFirst_) {
            queue("RSET\r\n", Expect::Rset);
            resetFirst_ = false;
        }
        if (ehlo_.pipelining) {
            const std::size_t commands = t.held.message.envelope.to.size() + 2;
            out_.append(t.t.commands());
            for (std::size_t i = 0; i < commands; ++i) expect_.push_back(Expect::Envelope);
            if (!writing_) flush();
        } else {
            writeNextCommand(t);
        }
    }

    void writeNextCommand(Txn& t) {
        const Envelope& env = t.held.message.envelope;
        std::string line;
        if (t.next == 0) line = "MAIL FROM:<" + env.from + ">\r\n";
        else if (t.next <= env.to.size()) line = "RCPT TO:<" + env.to[t.next - 1] + ">\r\n";
        else line = "DATA\r\n";
        ++t.next;
        queue(line, Expect::Envelope);
    }

    Txn* envelopeTxn() {
        for (Txn& t : txns_)
            if (t.t.step() == PipelinedTransaction::Step::AwaitEnvelopeReplies) return &t;
        return nullptr;
    }

    bool envelopeReply(const SmtpReplyLines& reply) {
        Txn* t = envelopeTxn();
        if (!t) return broke("a reply came for no command"), false;
        PipelinedTransaction::Step step = t->t.take(reply);
        if (!ehlo_.pipelining && step == PipelinedTransaction::Step::AwaitEnvelopeReplies) {
            // One command at a time: after a refused MAIL, or when no recipient was taken, the
            // rest is not sent; its replies are written down as "not sent".
            const std::size_t n = t->held.message.envelope.to.size();
            bool anyTaken = false;
            for (const SmtpReply& rc : t->t.rcptReplies()) anyTaken = anyTaken || rc.code / 100 == 2;
            const bool mailRefused = t->next == 1 && reply.code / 100 != 2;
            const bool noneTaken = t->next == n + 1 && !anyTaken;
            if (mailRefused || noneTaken) {
                SmtpReplyLines skipped;
                skipped.code = 503;
                skipped.lines = {"not sent"};
                while (step == PipelinedTransaction::Step::AwaitEnvelopeReplies) step = t->t.take(skipped);
            } else {
                writeNextCommand(*t);
                return true;
            }
        }
        switch (step) {
            case PipelinedTransaction::Step::AwaitEnvelopeReplies:
            case PipelinedTransaction::Step::AwaitEndReply:
                return true;
            case PipelinedTransaction::Step::SendBody:
                sendBody(*t);
                return true;
            case PipelinedTransaction::Step::AbortData:
                queue(".\r\n", Expect::AbortEnd);
                return true;
            case PipelinedTransaction::Step::Done:
                return transactionEnded();
        }
        return true;
    }

    void sendBody(Txn& t) {
        c_.feed.writing(t.held.message);
        out_.append(t.held.message.data);
        t.bodyQueued = true;
        t.endAt = written_ + (writing_ ? sending_.size() : 0) + out_.size();
        expect_.push_back(Expect::End);
        ++onConnection_;
        // What follows the message on this connection goes in the same flight.
        const int cap = c_.host.maxPerConnection;
        if (!c_.host.keepConnection || (cap > 0 && onConnection_ >= cap)) {
            retire();
        } else if (ehlo_.pipelining && txns_.size() == 1) {
            MessageFeed::Take next = c_.take(held_);
            if (next.kind == MessageFeed::Take::Kind::Message) {
                if (!held_) held_ = Held{std::move(next.message), false};
                beginTransaction();
                return;
            }
            if (next.kind == MessageFeed::Take::Kind::End) {
                retiring_ = true;
                out_.append("QUIT\r\n");
                expect_.push_back(Expect::Quit);
                phase_ = Phase::Closing;
            } else {
                pendingWait_ = next.until;
            }
        }
        if (!writing_) flush();
    }

    // This connection takes no more messages: QUIT goes with the message's end, and a new
    // connection for the slot starts at once. It connects while this one waits for its last reply
    // only when fewer than the limit are open; else it waits for this one to close.
    void retire() {
        retiring_ = true;
        out_.append("QUIT\r\n");
        expect_.push_back(Expect::Quit);
        phase_ = Phase::Closing;
        if (!replaced_) {
            replaced_ = true;
            c_.restart(slot_);
        }
    }

    bool endReply(const SmtpReplyLines& reply) {
        if (txns_.empty()) return true;
        Txn& t = txns_.front();
        t.t.take(reply);
        return transactionEnded();
    }

    // The front transaction is done: its outcome per recipient; then the next message.
    bool transactionEnded() {
        Txn& t = txns_.front();
        const std::size_t n = t.held.message.envelope.to.size();
        MessageResult result;
        result.recipients.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            const SmtpReply r = t.t.outcomeOf(k);
            result.recipients.push_back({KindOf(r), r, Said(r)});
        }
        if (t.t.needsReset()) resetFirst_ = true;
        const Held held = std::move(t.held);
        txns_.pop_front();
        c_.settle(held, std::move(result));
        if (phase_ == Phase::Closing) {
            if (std::find(expect_.begin(), expect_.end(), Expect::Quit) == expect_.end()) queue("QUIT\r\n", Expect::Quit);
            if (txns_.empty() && replaced_) {
                // A retired connection: its last reply is in, so it closes as soon as its QUIT is
                // out, and frees its place for the connection that replaces it.
                closeWhenWritten_ = true;
                if (!writing_ && out_.empty()) return close(/*restart=*/false), false;
            }
            return true;
        }
        if (!txns_.empty()) return true;  // the next message is already under way
        if (!c_.host.keepConnection) {
            retire();
            closeWhenWritten_ = true;  // nothing is under way: close once the QUIT is out
            if (!writing_) flush();
            return true;
        }
        if (pendingWait_) {
            const Clock::time_point until = *pendingWait_;
            pendingWait_.reset();
            if (until > Clock::now()) {
                wait_.expires_at(until);
                wait_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
                    if (!ec) self->askForWork();
                });
                return true;
            }
        }
        askForWork();
        return phase_ != Phase::Closed;
    }

    // --- failures ---

    // The connection could not be set up: the server cannot be used.
    void setupFailed(const std::string& why) {
        if (phase_ == Phase::Closed) return;
        if (held_) {
            MessageResult result;
            result.serverUnusable = true;
            result.recipients.assign(held_->message.envelope.to.size(), {Kind::NotTried, {}, why});
            c_.unusable = true;
            const Held h = std::move(*held_);
            held_.reset();
            c_.settle(h, std::move(result));
        }
        close(/*restart=*/false);
    }

    // The connection broke with messages under way: those whose dot went out are unknown; the
    // others were not sent and get one new attempt on a new connection when this one had
    // carried a message before (a kept connection the server had closed), else they failed for now.
    void broke(const std::string& why) {
        if (phase_ == Phase::Closed) return;
        if (phase_ == Phase::Connecting || phase_ == Phase::Setup) return setupFailed(why);
        for (Txn& t : txns_) {
            const bool dotOut = t.bodyQueued && written_ >= t.endAt;
            const std::size_t n = t.held.message.envelope.to.size();
            if (dotOut) {
                MessageResult result;
                for (std::size_t k = 0; k < n; ++k) {
                    const SmtpReply& rc = k < t.t.rcptReplies().size() ? t.t.rcptReplies()[k] : SmtpReply{};
                    if (rc.code >= 400) result.recipients.push_back({KindOf(rc), rc, Said(rc)});
                    else
                        result.recipients.push_back(
                            {Kind::Unknown, {}, why + " after the message's end was sent; the server may have it"});
                }
                c_.settle(t.held, std::move(result));
            } else if (!t.held.retried && onConnection_ - (t.bodyQueued ? 1 : 0) > 0) {
                t.held.retried = true;
                c_.again.push_back(std::move(t.held));
            } else {
                MessageResult result;
                result.recipients.assign(n, {Kind::Temporary, {}, why + " before the message was sent"});
                c_.settle(t.held, std::move(result));
            }
        }
        txns_.clear();
        if (held_) {
            c_.again.push_back(std::move(*held_));
            held_.reset();
        }
        // A connection that was to go on, or one whose messages are given back, has a successor.
        close(/*restart=*/phase_ != Phase::Closing || !c_.again.empty());
    }

    void close(bool restart) {
        if (phase_ == Phase::Closed) return;
        phase_ = Phase::Closed;
        boost::system::error_code ignored;
        deadline_.cancel();
        wait_.cancel();
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.lowest_layer().close(ignored);
        if (counted_) {
            counted_ = false;
            c_.closed();
        }
        if (restart && !replaced_) {
            replaced_ = true;
            c_.restart(slot_);
        }
    }

    // --- time ---

    void progress() { lastProgress_ = Clock::now(); }

    // One timer watches the connect, each wait for a reply, and the whole message.
    void armDeadline() {
        lastProgress_ = Clock::now();
        deadline_.expires_after(std::chrono::seconds(1));
        deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->checkDeadline();
        });
    }

    // Stopped: messages whose end of data has not been written are given up now, so that a
    // silent or slow server does not hold the stop for the whole reply time-out.
    bool abandonOnStop() {
        if (!c_.feed.stopping() || phase_ == Phase::Closing) return false;
        for (const Txn& t : txns_)
            if (t.bodyQueued && written_ >= t.endAt) return false;  // the server may have it: wait
        auto giveUp = [&](const Held& h) {
            MessageResult result;
            result.recipients.assign(h.message.envelope.to.size(), {Kind::NotTried, {}, "not sent: the send stopped"});
            c_.settle(h, std::move(result));
        };
        for (const Txn& t : txns_) giveUp(t.held);
        txns_.clear();
        if (held_) giveUp(*held_);
        held_.reset();
        while (!c_.again.empty()) {
            giveUp(c_.again.front());
            c_.again.pop_front();
        }
        close(/*restart=*/false);
        return true;
    }

    void checkDeadline() {
        if (phase_ == Phase::Closed) return;
        if (abandonOnStop()) return;
        const Clock::time_point now = Clock::now();
        const bool waiting = writing_ || !expect_.empty() || phase_ == Phase::Connecting;
        if (waiting) {
            const long limit = phase_ == Phase::Connecting ? c_.settings.connectSeconds : c_.settings.stallSeconds;
            if (now - lastProgress_ >= std::chrono::seconds(limit)) {
                const std::string why = phase_ == Phase::Connecting
                                            ? "no connection to " + c_.hostName + " within " + std::to_string(limit) + " s"
                                            : "no reply from " + c_.hostName + " within " + std::to_string(limit) + " s";
                broke(why);
                return;
            }
            if (!txns_.empty() && now - txns_.front().started >= std::chrono::seconds(c_.settings.messageSeconds)) {
                broke("the message took longer than " + std::to_string(c_.settings.messageSeconds) + " s");
                return;
            }
        }
        deadline_.expires_after(std::chrono::milliseconds(250));
        deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->checkDeadline();
        });
    }

    std::string ehloName() {
        if (!c_.ehloName.empty()) return c_.ehloName;
        boost::system::error_code ec;
        const tcp::endpoint local = stream_.lowest_layer().local_endpoint(ec);
        if (ec) return "localhost";
        const asio::ip::address a = local.address();
        return a.is_v4() ? "[" + a.to_string() + "]" : "[IPv6:" + a.to_string() + "]";
    }

    Client& c_;
    const int slot_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer deadline_, wait_;
    bool tls_ = false, authenticated_ = false, writing_ = false, retiring_ = false, replaced_ = false;
    bool resetFirst_ = false, counted_ = false, closeWhenWritten_ = false;
    Phase phase_ = Phase::Idle;
    EhloKeywords ehlo_;
    SmtpReplyReader reader_;
    std::array<char, 16384> in_{};
    std::string out_, sending_;
    std::uint64_t written_ = 0;
    std::deque<Expect> expect_;
    std::deque<Txn> txns_;
    std::optional<Held> held_;
    std::optional<Clock::time_point> pendingWait_;
    int onConnection_ = 0;
    Clock::time_point lastProgress_ = Clock::now();
};

void Client::start(int connections) {
    for (int slot = 0; slot < connections; ++slot) std::make_shared<Connection>(*this, slot)->start();
}

void Client::restart(int slot) {
    if (unusable) return;
    std::make_shared<Connection>(*this, slot)->start();
}

bool Client::mayOpen(const std::shared_ptr<Connection>& c) {
    if (open < limit) return true;
    waiting.push_back(c);
    return false;
}

void Client::closed() {
    --open;
    feed.connections(open, limit);
    while (open < limit && !waiting.empty()) {
        std::shared_ptr<Connection> next = std::move(waiting.front());
        waiting.pop_front();
        next->openNow();
    }
}

MessageFeed::Take Client::take(std::optional<Held>& held) {
    if (held) {
        MessageFeed::Take t;
        t.kind = MessageFeed::Take::Kind::Message;
        return t;  // the connection already holds one
    }
    if (!again.empty()) {
        held = std::move(again.front());
        again.pop_front();
        MessageFeed::Take t;
        t.kind = MessageFeed::Take::Kind::Message;
        return t;
    }
    return feed.take();
}

void Client::settle(const Held& h, MessageResult result) { feed.done(h.message, result); }

}  // namespace

ClientStats RunSmtpClient(const RSMTPHost& host, const TransportSettings& settings, int connections,
                          MessageFeed& feed) {
    Client client(host, settings, feed);
    client.limit = std::max(1, std::min(connections, 8));
    client.start(client.limit);
    client.io.run();
    // Messages given back for a new attempt when no connection was left to take them.
    while (!client.again.empty()) {
        Held h = std::move(client.again.front());
        client.again.pop_front();
        MessageResult result;
        result.recipients.assign(h.message.envelope.to.size(),
                                 {Kind::Temporary, {}, "the connection broke before the message was sent"});
        feed.done(h.message, result);
    }
    return client.stats;
}

OutgoingMessage PrepareMessage(const MessageFactory& factory, std::string_view from, std::string_view to,
                               std::string_view body, std::string_view listUnsubscribe, std::size_t id,
                               std::string_view messageIdLocal, std::string_view envelopeFrom) {
    MimeOutput built = factory.build(to, body, listUnsubscribe, messageIdLocal);
    if (built.recipients.empty()) throw MailError("'" + std::string(to) + "' holds no recipient address");
    OutgoingMessage m;
    m.id = id;
    m.envelope.from = WithoutControlCharacters(envelopeFrom.empty() ? from : envelopeFrom);
    for (std::string& r : built.recipients) m.envelope.to.push_back(WithoutControlCharacters(r));
    m.data = DataBody(built.data);
    return m;
}

OutgoingMessage PrepareMessage(const TMailUnit& mail, const std::string& mailer, std::size_t id) {
    const MessageFactory factory(
        MimeInput{mail.FromAddress, mail.FromName, {}, mail.Subject, {}, mail.ContentType, mailer, {}});
    return PrepareMessage(factory, mail.FromAddress, mail.ToAddress, mail.Body, mail.ListUnsubscribe, id);
}

}  // namespace listora
