// One connection to the SMTP server: connecting (and TLS), bytes in and out, the time limits, and
// what becomes of its messages when it breaks; and the client that shares the connection limit
// among them.
#include "core/smtp/smtp_connection.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

namespace listora::smtp_detail {

namespace {

// Why a TLS handshake failed, in words. A server that answers in plain text (an SMTP greeting
// where a TLS record should be) is the common case of a wrong port or security setting.
std::string TlsFailure(const std::string& host, const boost::system::error_code& ec) {
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
            reason == SSL_R_UNKNOWN_PROTOCOL || reason == SSL_R_HTTP_REQUEST)
            return "the server " + host +
                   " does not speak TLS on this port (it answered in plain text): use the "
                   "security \"starttls\" on this port, or the server's TLS port (usually 465)";
    }
    return "the TLS connection to " + host + " failed: " + ec.message();
}

}  // namespace

std::string Client::EhloName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    const std::string_view n(name);
    if (n.find('.') == std::string_view::npos) return {};
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return {};
    return std::string(n);
}

void Client::start(int connections) {
    for (int slot = 0; slot < connections; ++slot) std::make_shared<Connection>(*this, slot)->start();
}

void Client::restart(int slot) {
    if (!health.usable()) return;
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

void Client::settle(const Held& h, MessageResult result) {
    feed.done(h.message, result);
}

void Connection::askForWork() {
    if (phase_ == Phase::Closed) return;
    if (phase_ == Phase::Ready && chunking_) return fillWindow();
    if (retiring_ || !c_.health.usable()) return finishUp();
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

void Connection::finishUp() {
    if (phase_ == Phase::Ready && txns_.empty()) {
        phase_ = Phase::Closing;
        queue("QUIT\r\n", Expect::Quit);
    } else if (phase_ == Phase::Idle) {
        close(/*restart=*/false);
    }
}

void Connection::connect() {
    phase_ = Phase::Connecting;
    if (c_.mayOpen(shared_from_this())) opening();
}

void Connection::opening() {
    if (phase_ == Phase::Closed) return;
    if (!c_.health.usable() || (held_ && !c_.feed.stillToSend(held_->message))) {
        // The server failed, or the send stopped, while this one waited its turn: its
        // message was never begun.
        if (held_) {
            MessageResult result;
            result.recipients.assign(
                held_->message.envelope.to.size(),
                {Outcome::NotTried,
                 {},
                 !c_.health.usable() ? "not sent: the server could not be used" : "not sent: the send stopped"});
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
        [self = shared_from_this(), resolver](const boost::system::error_code& ec,
                                              tcp::resolver::results_type results) {
            if (ec)
                return self->setupFailed("could not find the SMTP server " + self->c_.hostName + ": " + ec.message());
            asio::async_connect(
                self->stream_.lowest_layer(), results,
                [self](const boost::system::error_code& ec2, const tcp::endpoint&) { self->connected(ec2); });
        });
}

void Connection::connected(const boost::system::error_code& ec) {
    if (phase_ == Phase::Closed) return;
    if (ec)
        return setupFailed("could not connect to the SMTP server " + c_.hostName + ":" + std::to_string(c_.host.port) +
                           ": " + ec.message());
    boost::system::error_code ignored;
    stream_.lowest_layer().set_option(tcp::no_delay(true), ignored);
    // Room for a whole letter with pictures from the start: the kernel's own sizing begins at
    // 16 KB and grows slowly, and each write cut short costs a wait for the socket and a wake-up.
    asio::socket_base::send_buffer_size sent;
    stream_.lowest_layer().get_option(sent, ignored);
    if (!ignored && sent.value() < (1 << 20))
        stream_.lowest_layer().set_option(asio::socket_base::send_buffer_size(1 << 20), ignored);
    phase_ = Phase::Setup;
    progress();
    if (c_.host.security == kSecurityTls) {
        handshake([this] {
            expect_.push_back({Expect::Greeting, 0});
            read();
        });
        return;
    }
    expect_.push_back({Expect::Greeting, 0});
    read();
}

void Connection::handshake(std::function<void()> then) {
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

void Connection::read() {
    auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->received(ec, n);
    };
    if (tls_) {
        stream_.async_read_some(asio::buffer(in_), handler);
    } else {
        stream_.next_layer().async_read_some(asio::buffer(in_), handler);
    }
}

void Connection::received(const boost::system::error_code& ec, std::size_t n) {
    if (phase_ == Phase::Closed) return;
    if (ec) {
        if (expect_.empty() && txns_.empty() && !held_ && phase_ != Phase::Setup && phase_ != Phase::Connecting)
            return close(/*restart=*/true);  // the server closed an idle connection
        if (!writeError_.empty()) return broke(writeError_);
        return broke(ec == asio::error::eof ? "the server closed the connection"
                                            : "the connection broke: " + ec.message());
    }
    // Whole replies count as progress, not bytes: a server that dribbles a reply a byte at a time
    // still meets the reply time-out.
    const bool wellFormed = reader_.feed(std::string_view(in_.data(), n));
    // What had gone out when these bytes came: a reply to a command not yet begun is nobody's.
    const std::uint64_t handedBefore = handedOut();
    SmtpReplyLines reply;
    while (phase_ != Phase::Closed && reader_.next(reply)) {
        progress();
        if (expect_.empty()) {
            // A word nobody asked for: a server about to close (421) says so; nothing is
            // under way, so the connection ends quietly and another takes its place.
            return close(/*restart=*/true);
        }
        const Expected e = expect_.front();
        if (e.kind != Expect::Greeting && e.from >= handedBefore) {
            // A server closing says so with 421 whenever it likes, and reads nothing after it.
            if (reply.code == 421)
                return broke("the server closed the connection: " + Said(reply.last()), Loss::ServerClosing);
            return broke("the server's reply broke the protocol: \"" + Said(reply.last()) +
                             "\" came before the command it would answer had gone out (a reply nobody asked for)",
                         Loss::ProtocolError);
        }
        expect_.pop_front();
        if (!answer(e.kind, reply)) return;  // answer() has started a TLS handshake or ended the connection
    }
    // The replies before a broken one have been taken; what follows cannot be trusted.
    if (!wellFormed && phase_ != Phase::Closed)
        return broke("the server's reply broke the protocol: " + reader_.error(), Loss::ProtocolError);
    if (phase_ != Phase::Closed) read();
}

void Connection::queue(std::string_view bytes, std::optional<Expect> reply) {
    const std::uint64_t from = streamEnd();
    out_.append(bytes);
    if (reply) expect_.push_back({*reply, from});
    if (!writing_) flush();
}

void Connection::flush() {
    if (writing_ || phase_ == Phase::Closed || !writeError_.empty()) return;
    if (sendingAt_ >= sending_.size()) {
        if (out_.empty()) return;
        sending_.swap(out_);
        out_.clear();
        sendingAt_ = 0;
    }
    // One write of at most 256 KB at a time, each counted when it returns: a connection that
    // breaks knows which letters could have reached the server, and a reply can be told from
    // one that came before its letter had gone.
    writing_ = true;
    pendingWrite_ = std::min<std::size_t>(sending_.size() - sendingAt_, 256 * 1024);
    auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        self->written(ec, n);
    };
    const auto buffer = asio::buffer(sending_.data() + sendingAt_, pendingWrite_);
    if (tls_) {
        stream_.async_write_some(buffer, handler);
    } else {
        stream_.next_layer().async_write_some(buffer, handler);
    }
}

void Connection::written(const boost::system::error_code& ec, std::size_t n) {
    writing_ = false;
    pendingWrite_ = 0;
    if (phase_ == Phase::Closed) return;
    if (ec) {
        // Nothing more goes out; the replies the server sent before it went are read first (the
        // read ends with its close), so that no letter it answered is taken for unknown.
        writeError_ = "the connection broke while writing: " + ec.message();
        writeErrorAt_ = Clock::now();
        return;
    }
    written_ += n;
    sendingAt_ += n;
    if (sendingAt_ >= sending_.size()) {
        sending_.clear();
        sendingAt_ = 0;
    }
    progress();
    if (closeWhenWritten_ && out_.empty() && sending_.empty()) return close(/*restart=*/false);
    flush();
}

void Connection::setupFailed(const std::string& why) {
    if (phase_ == Phase::Closed) return;
    bool later = false;
    if (held_) {
        MessageResult result;
        result.serverUnusable = true;
        result.recipients.assign(held_->message.envelope.to.size(), {Outcome::NotTried, {}, why});
        const Held h = std::move(*held_);
        held_.reset();
        c_.settle(h, std::move(result));
        // One server of a pool is set aside for a while: the letters it was given back go to the
        // others, and its connection looks for work again once the while is over.
        later = c_.feed.tryServerLater(h.message);
        if (later) {
            while (!c_.again.empty()) {
                Held back = std::move(c_.again.front());
                c_.again.pop_front();
                MessageResult r;
                r.serverUnusable = true;
                r.recipients.assign(back.message.envelope.to.size(), {Outcome::NotTried, {}, why});
                c_.settle(back, std::move(r));
            }
        } else {
            c_.health.setUnusable();
        }
    }
    close(/*restart=*/later);
}

void Connection::broke(const std::string& why, Loss loss) {
    if (phase_ == Phase::Closed) return;
    if (phase_ == Phase::Connecting || phase_ == Phase::Setup) return setupFailed(why);
    const bool lettersLost = !txns_.empty();
    std::size_t unknownLetters = 0;
    for (Txn& t : txns_) {
        bool dotOut = t.bodyQueued && handedOut() >= t.endAt;
        if (loss == Loss::ServerClosing) dotOut = false;
        if (loss == Loss::ProtocolError && t.t.chunked()) dotOut = t.bodyQueued && handedOut() > t.startAt;
        const std::size_t n = t.held.message.envelope.to.size();
        if (dotOut) {
            MessageResult result;
            for (std::size_t k = 0; k < n; ++k) {
                const SmtpReply& rc = k < t.t.rcptReplies().size() ? t.t.rcptReplies()[k] : SmtpReply{};
                if (rc.code >= 400 && loss != Loss::ProtocolError)
                    result.recipients.push_back({OutcomeOf(rc), rc, Said(rc)});
                else if (loss == Loss::ProtocolError)
                    result.recipients.push_back({Outcome::Unknown, {}, why + "; the server may have the letter"});
                else
                    result.recipients.push_back(
                        {Outcome::Unknown, {}, why + " after the message's end was sent; the server may have it"});
            }
            ++unknownLetters;
            c_.settle(t.held, std::move(result));
        } else if (!t.held.retried && onConnection_ - (t.bodyQueued ? 1 : 0) > 0) {
            t.held.retried = true;
            c_.again.push_back(std::move(t.held));
        } else {
            MessageResult result;
            result.recipients.assign(n, {Outcome::Temporary, {}, why + " before the message was sent"});
            c_.settle(t.held, std::move(result));
        }
    }
    txns_.clear();
    if (held_) {
        c_.again.push_back(std::move(*held_));
        held_.reset();
    }
    // Each break with letters in flight halves the window of this server's next connections, so
    // that a server that keeps breaking leaves fewer letters unknown; and the send hears of it.
    c_.health.ended(lettersLost, unknownLetters, loss == Loss::ServerClosing, why);
    // A connection that was to go on, or one whose messages are given back, has a successor.
    close(/*restart=*/phase_ != Phase::Closing || !c_.again.empty());
}

void Connection::close(bool restart) {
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

void Connection::armDeadline() {
    lastProgress_ = Clock::now();
    deadline_.expires_after(std::chrono::seconds(1));
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->checkDeadline();
    });
}

bool Connection::endWindowOnStop() {
    const Clock::time_point now = Clock::now();
    if (!stoppedAt_) {
        stoppedAt_ = now;
        // Letters whose bytes are all still here, not yet handed to the network: taken back.
        out_.insert(0, sending_, sendingAt_ + pendingWrite_);
        sending_.resize(sendingAt_ + pendingWrite_);
        const std::uint64_t handed = handedOut();
        std::size_t cut = 0;
        while (cut < txns_.size() && txns_[txns_.size() - 1 - cut].startAt >= handed) ++cut;
        if (cut > 0) {
            if (!expect_.empty() && expect_.back().kind == Expect::Quit) expect_.pop_back();
            out_.resize(static_cast<std::size_t>(txns_[txns_.size() - cut].startAt - handed));
            for (; cut > 0; --cut) {
                Txn& t = txns_.back();
                expect_.erase(expect_.end() - static_cast<std::ptrdiff_t>(t.expects), expect_.end());
                MessageResult result;
                result.recipients.assign(t.held.message.envelope.to.size(),
                                         {Outcome::NotTried, {}, "not sent: the send stopped"});
                const Held h = std::move(t.held);
                txns_.pop_back();
                c_.settle(h, std::move(result));
            }
            retiring_ = true;
            if (txns_.empty() && expect_.empty() && !writing_) {
                close(/*restart=*/false);
                return true;
            }
            expect_.push_back({Expect::Quit, streamEnd()});
            out_.append("QUIT\r\n");
            phase_ = Phase::Closing;
            if (!writing_) flush();
        }
        return false;
    }
    // The letters that went wait a little for their replies; after that they are unknown.
    if (!txns_.empty() && now - *stoppedAt_ >= std::chrono::seconds(3)) {
        broke("the send stopped before the server answered");
        return true;
    }
    return false;
}

bool Connection::abandonOnStop() {
    if (!c_.feed.stopping()) return false;
    if (chunking_ && phase_ != Phase::Closed) return endWindowOnStop();
    if (phase_ == Phase::Closing) return false;
    for (const Txn& t : txns_)
        if (t.bodyQueued && handedOut() >= t.endAt) return false;  // the server may have it: wait
    auto giveUp = [&](const Held& h) {
        MessageResult result;
        result.recipients.assign(h.message.envelope.to.size(), {Outcome::NotTried, {}, "not sent: the send stopped"});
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

void Connection::checkDeadline() {
    if (phase_ == Phase::Closed) return;
    if (abandonOnStop()) return;
    const Clock::time_point now = Clock::now();
    if (!writeError_.empty() && now - writeErrorAt_ >= std::chrono::seconds(2)) return broke(writeError_);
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

std::string Connection::ehloName() {
    if (!c_.ehloName.empty()) return c_.ehloName;
    boost::system::error_code ec;
    const tcp::endpoint local = stream_.lowest_layer().local_endpoint(ec);
    if (ec) return "localhost";
    const asio::ip::address a = local.address();
    return a.is_v4() ? "[" + a.to_string() + "]" : "[IPv6:" + a.to_string() + "]";
}

}  // namespace listora::smtp_detail
