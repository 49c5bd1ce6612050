// What a connection says to the SMTP server and makes of its replies: the greeting, EHLO,
// STARTTLS, the login, and the messages' transactions (pipelined when the server offers it).
#include "core/smtp/smtp_connection.h"

#include <sodium.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>

namespace listora::smtp_detail {

namespace {

// A login counts as set when either the user or the password is non-empty, so a password alone
// still leads to STARTTLS checks and AUTH.
bool HasLogin(const RSMTPHost& h) {
    return !h.userLogin.empty() || !h.userPsw.empty();
}

std::string Base64(std::string_view bytes) {
    // sodium_base64_ENCODED_LEN includes room for a terminating NUL: two bytes such as "ab" give
    // 5, the four characters of "YWI=" plus the NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Cuts the string at the NUL that sodium_bin2base64 writes, so only the padded Base64 text is
    // returned.
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

// Empty parts are skipped with their space: code 250 with no enhanced code and no text gives just
// "250".
std::string Said(const SmtpReply& r) {
    std::string s = std::to_string(r.code);
    if (!r.enhanced.empty()) s += " " + r.enhanced;
    if (!r.text.empty()) s += " " + r.text;
    return s;
}

// Judged by the hundreds digit alone: 452 gives 4, so Temporary; anything not 2xx or 4xx,
// including 3xx or a code of 0, counts as Permanent.
Outcome OutcomeOf(const SmtpReply& r) {
    if (r.code / 100 == 2) return Outcome::Sent;
    if (r.code / 100 == 4) return Outcome::Temporary;
    return Outcome::Permanent;
}

// Only the last line of a multi-line reply decides, except after EHLO, where every line is parsed
// for the extensions. Each `return f(...), false` form runs the void call and then returns false,
// which stops the read loop.
bool Connection::answer(Expect e, const SmtpReplyLines& reply) {
    const SmtpReply r = reply.last();
    switch (e) {
        case Expect::Greeting:
            // Anything but 220 in the greeting ends the setup before a command is written.
            if (r.code != 220)
                return setupFailed("the SMTP server " + c_.hostName + " would not talk: " + Said(r)), false;
            queue("EHLO " + ehloName() + "\r\n", Expect::Ehlo);
            return true;
        case Expect::Ehlo:
            // A refused EHLO is tried once more as HELO; a refused HELO then fails the setup.
            if (r.code != 250) {
                queue("HELO " + ehloName() + "\r\n", Expect::Helo);  // a server from before ESMTP
                return true;
            }
            ehlo_ = ParseEhlo(reply);
            return secure();
        case Expect::Helo:
            if (r.code != 250)
                return setupFailed("the SMTP server " + c_.hostName + " refused the greeting: " + Said(r)), false;
            // After HELO no extensions are known, so there is no pipelining, chunking, SIZE limit,
            // STARTTLS or AUTH. A configured login therefore always fails in secure().
            ehlo_ = {};
            return secure();
        case Expect::StartTls:
            if (r.code != 220)
                return setupFailed("the SMTP server " + c_.hostName + " refused STARTTLS: " + Said(r)), false;
            // False is returned so that reading stops during the handshake; the callback starts
            // reading again. EHLO is sent anew because extensions learned before TLS no longer
            // count.
            handshake([this] {
                reader_ = {};  // nothing sent before the handshake counts after it
                queue("EHLO " + ehloName() + "\r\n", Expect::Ehlo);
                read();
            });
            return false;
        // AUTH LOGIN is a chain of 334 prompts: the user name answers the first and the password
        // the second, and 235 then confirms the login.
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
        // The reply to RSET is not checked; the transaction queued after it goes on either way.
        case Expect::Rset:
            return true;
        // Any reply to QUIT, whatever its code, closes the connection without starting a new one
        // for the slot.
        case Expect::Quit:
            close(/*restart=*/false);
            return false;
    }
    return true;
}

// Order of setup: TLS first, then the login, then messages. STARTTLS is used whenever it is
// offered and the security setting is not none. Without it, the setup fails only when STARTTLS is
// required or a login would be sent; otherwise the connection goes on unencrypted.
bool Connection::secure() {
    const std::string& security = c_.host.security;
    if (!tls_ && security != kSecurityNone) {
        if (ehlo_.startTls) {
            queue("STARTTLS\r\n", Expect::StartTls);
            return true;
        }
        if (security == kSecurityStartTls)
            return setupFailed("the SMTP server " + c_.hostName +
                               " does not offer STARTTLS, which its settings require"),
                   false;
        if (HasLogin(c_.host))
            return setupFailed("the server " + c_.hostName +
                               " does not offer STARTTLS, so the login would travel unencrypted; nothing was "
                               "sent. Use a server that offers it, or set the server's security to \"none\" if "
                               "you accept that"),
                   false;
    }
    if (HasLogin(c_.host) && !authenticated_) {
        // LOGIN is chosen over PLAIN when the server offers both.
        if (ehlo_.auth.count("LOGIN")) {
            queue("AUTH LOGIN\r\n", Expect::AuthUser);
        } else if (ehlo_.auth.count("PLAIN")) {
            // PLAIN sends an empty authorization name, the user and the password, each separated
            // by a NUL. User "a" and password "b" give the bytes 00 61 00 62, which encode as
            // "AGEAYg==".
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

// Any unexpected code during the login fails the setup, with the server's own words in the
// message.
void Connection::loginRefused(const SmtpReply& r) {
    setupFailed("the SMTP server " + c_.hostName + " refused the login: " + Said(r));
}

void Connection::ready() {
    phase_ = Phase::Ready;
    // Chunking is used only when the host allows it and the server offers both CHUNKING and
    // PIPELINING, since a whole letter is written before any of its replies.
    chunking_ = c_.host.chunking && ehlo_.chunking && ehlo_.pipelining;
    // A message taken before connecting goes first; in chunked mode fillWindow then adds letters
    // until the window is full.
    if (held_) {
        beginTransaction();
        if (chunking_) fillWindow();
        return;
    }
    askForWork();
}

// Takes held_ and settles it without sending when the feed no longer wants it or it exceeds SIZE.
// Otherwise it queues the letter either chunked, or with MAIL, RCPT and DATA.
void Connection::beginTransaction() {
    Held h = std::move(*held_);
    held_.reset();
    // A letter settled without going: the next is asked for after this call has returned (a window
    // goes on by its own loop), so that a run of them does not deepen the stack.
    auto next = [this] {
        // In chunked mode the loop in fillWindow asks for the next letter itself.
        if (chunking_) return;
        asio::post(c_.io, [self = shared_from_this()] {
            // Unless another message has begun meanwhile: its end asks for the next.
            if (self->txns_.empty() && !self->held_) self->askForWork();
        });
    };
    if (!c_.feed.stillToSend(h.message)) {
        MessageResult result;
        // Every recipient is marked NotTried, so the result holds one entry per address as settle
        // receives it.
        result.recipients.assign(h.message.envelope.to.size(), {Outcome::NotTried, {}, "not sent: the send stopped"});
        c_.settle(h, std::move(result));
        return next();
    }
    // A maxSize of 0 means the server named no limit. For example, 30000000 bytes against a limit
    // of 25000000 fails all recipients permanently and nothing is sent.
    if (ehlo_.maxSize > 0 && h.message.data.size() > ehlo_.maxSize) {
        MessageResult result;
        const std::string why = "the message (" + std::to_string(h.message.data.size()) +
                                " bytes) is larger than the server takes (" + std::to_string(ehlo_.maxSize) + ")";
        result.recipients.assign(h.message.envelope.to.size(), {Outcome::Permanent, {}, why});
        c_.settle(h, std::move(result));
        return next();
    }
    if (chunking_) {
        const std::size_t size = ChunkSize(h.message.data);
        txns_.emplace_back(std::move(h), size);
        return beginChunk();
    }
    txns_.emplace_back(std::move(h));
    Txn& t = txns_.back();
    // The RSET goes through queue, ahead of this letter's commands.
    if (resetFirst_) {
        queue("RSET\r\n", Expect::Rset);
        resetFirst_ = false;
    }
    if (ehlo_.pipelining) {
        // MAIL, one RCPT per recipient and DATA go together: three recipients give five Envelope
        // replies. Each is marked with where the commands begin in the stream, so a reply that
        // arrives before any of them was written can be recognised.
        const std::size_t commands = t.held.message.envelope.to.size() + 2;
        const std::uint64_t from = streamEnd();
        out_.append(t.t.commands());
        for (std::size_t i = 0; i < commands; ++i) expect_.push_back({Expect::Envelope, from});
        if (!writing_) flush();
    } else {
        // Without pipelining only MAIL goes now; envelopeReply writes each further command once
        // the previous reply has come.
        writeNextCommand(t);
    }
}

// The whole letter is queued in one piece: an optional RSET, then MAIL, the RCPTs and the chunk.
// With two recipients and no RSET this makes 3 Envelope replies and 1 End, so expects is 4.
void Connection::beginChunk() {
    Txn& t = txns_.back();
    t.startAt = streamEnd();
    // RSET is also needed when the server is known to keep a refused letter's state, but not
    // before the first letter on this connection.
    if (resetFirst_ || (c_.health.resetEachLetter() && onConnection_ > 0)) {
        expect_.push_back({Expect::Rset, streamEnd()});
        out_.append("RSET\r\n");
        ++t.expects;
        resetFirst_ = false;
    }
    // From here the server may have it: the journal knows before a byte of it goes.
    c_.feed.writing(t.held.message);
    out_.append(t.t.commands());
    AppendChunk(out_, t.held.message.data);
    const std::size_t replies = t.held.message.envelope.to.size() + 1;
    // Every expectation is marked from startAt, where the RSET or MAIL begins, so a reply that
    // arrives before any byte of the letter was written is caught.
    for (std::size_t i = 0; i < replies; ++i) expect_.push_back({Expect::Envelope, t.startAt});
    expect_.push_back({Expect::End, t.startAt});
    t.expects += replies + 1;
    t.bodyQueued = true;
    // endAt is compared with handedOut() to catch a final reply that came before the whole letter
    // could have left.
    t.endAt = streamEnd();
    ++onConnection_;
    const int cap = c_.host.maxPerConnection;
    // With a cap of 10, the tenth letter carries QUIT right behind it, and a new connection starts
    // for the slot.
    if (!c_.host.keepConnection || (cap > 0 && onConnection_ >= cap)) retire();
    if (!writing_) flush();
}

void Connection::fillWindow() {
    const std::size_t window = static_cast<std::size_t>(c_.health.window());
    // The loop ends once the window is full, once retire() has set retiring_ after a capped
    // letter, or while a feed wait is pending.
    while (phase_ == Phase::Ready && !retiring_ && !windowWait_ && txns_.size() < window) {
        if (!c_.health.usable() || c_.feed.stopping()) {
            if (txns_.empty()) finishUp();
            return;
        }
        // take may fill held_ itself with a message that was given back. The feed's message is
        // used only when held_ is still empty, and it starts with its retry unused.
        MessageFeed::Take next = c_.take(held_);
        if (next.kind == MessageFeed::Take::Kind::End) {
            if (txns_.empty()) finishUp();
            return;  // else the last reply asks again, and ends the connection
        }
        if (next.kind == MessageFeed::Take::Kind::Wait) {
            windowWait_ = true;
            wait_.expires_at(next.until);
            wait_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
                if (ec) return;
                self->windowWait_ = false;
                self->fillWindow();
            });
            return;
        }
        if (!held_) held_ = Held{std::move(next.message), false};
        beginTransaction();
    }
}

bool Connection::chunkReplyBroken(const Txn& t, const SmtpReplyLines& reply, bool end) {
    const SmtpReply r = reply.last();
    // Neither a 1xx nor a 3xx reply can answer MAIL, RCPT or BDAT, because BDAT has no 354 step.
    if (reply.code < 200 || reply.code / 100 == 3) {
        broke("the server's reply broke the protocol: \"" + Said(r) + "\" came where a letter's reply was due",
              Loss::ProtocolError);
        return true;
    }
    // For example, with endAt at 5000 and handedOut() at 4096, the server answered bytes it had
    // not yet received.
    if (end && handedOut() < t.endAt) {
        broke("the server's reply broke the protocol: it answered a letter (\"" + Said(r) +
                  "\") before all of the letter had been sent",
              Loss::ProtocolError);
        return true;
    }
    if (!end && reply.code == 503 && t.t.mailReply().code == 0) {
        // A server that keeps the state of a refused letter: the letters after this one go with
        // RSET in front, on the next connection.
        c_.health.mustResetEachLetter();
        broke("the server refused MAIL as out of sequence (" + Said(r) + ")", Loss::ProtocolError);
        return true;
    }
    // The front letter is settled as Temporary for every recipient before broke() handles the rest
    // as ServerClosing.
    if (reply.code == 421) {
        // The server closes: this letter was not taken, and nothing written after it was read.
        MessageResult result;
        result.recipients.assign(t.held.message.envelope.to.size(), {Outcome::Temporary, r, Said(r)});
        const Held h = std::move(txns_.front().held);
        txns_.pop_front();
        c_.settle(h, std::move(result));
        broke("the server closed the connection: " + Said(r), Loss::ServerClosing);
        return true;
    }
    return false;
}

// t.next walks the commands: with two recipients, 0 is MAIL, 1 and 2 are the RCPTs and 3 is DATA.
void Connection::writeNextCommand(Txn& t) {
    const Envelope& env = t.held.message.envelope;
    std::string line;
    if (t.next == 0)
        line = "MAIL FROM:<" + env.from + ">\r\n";
    else if (t.next <= env.to.size())
        line = "RCPT TO:<" + env.to[t.next - 1] + ">\r\n";
    else
        line = "DATA\r\n";
    ++t.next;
    queue(line, Expect::Envelope);
}

// Replies come in command order, so an envelope reply belongs to the earliest transaction still
// awaiting them; nullptr means nothing was asked.
Connection::Txn* Connection::envelopeTxn() {
    for (Txn& t : txns_)
        if (t.t.step() == PipelinedTransaction::Step::AwaitEnvelopeReplies) return &t;
    return nullptr;
}

bool Connection::envelopeReply(const SmtpReplyLines& reply) {
    Txn* t = envelopeTxn();
    if (!t) return broke("a reply came for no command"), false;
    if (t->t.chunked() && chunkReplyBroken(*t, reply, false)) return false;
    if (!t->t.fits(reply))
        return broke("the server's reply broke the protocol: \"" + Said(reply.last()) +
                         "\" cannot answer the command it came for (a reply nobody asked for before it?)",
                     Loss::ProtocolError),
               false;
    PipelinedTransaction::Step step = t->t.take(reply);
    if (!ehlo_.pipelining && step == PipelinedTransaction::Step::AwaitEnvelopeReplies) {
        // One command at a time: after a refused MAIL, or when no recipient was taken, the
        // rest is not sent; its replies are written down as "not sent".
        const std::size_t n = t->held.message.envelope.to.size();
        bool anyTaken = false;
        for (const SmtpReply& rc : t->t.rcptReplies()) anyTaken = anyTaken || rc.code / 100 == 2;
        // next == 1 means only MAIL has been written; next == n + 1 means every RCPT has been
        // answered and DATA is not yet out.
        const bool mailRefused = t->next == 1 && reply.code / 100 != 2;
        const bool noneTaken = t->next == n + 1 && !anyTaken;
        // For example, with two recipients both refused 550, a made-up 503 "not sent" is fed to
        // the transaction until it no longer awaits envelope replies, so the unwritten commands
        // get a reply without reaching the server.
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
        // The server took DATA although the transaction has no body to send, so a lone dot ends
        // the data, and its reply goes through endReply like End.
        case PipelinedTransaction::Step::AbortData:
            queue(".\r\n", Expect::AbortEnd);
            return true;
        case PipelinedTransaction::Step::Done:
            return transactionEnded();
    }
    return true;
}

void Connection::sendBody(Txn& t) {
    c_.feed.writing(t.held.message);
    const std::uint64_t from = streamEnd();
    // No terminating line is added here, so endAt is the end of the message bytes exactly as the
    // feed gave them.
    out_.append(t.held.message.data);
    t.bodyQueued = true;
    t.endAt = streamEnd();
    expect_.push_back({Expect::End, from});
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
        // Unlike retire(), this QUIT starts no new connection for the slot, because the feed has
        // nothing more.
        if (next.kind == MessageFeed::Take::Kind::End) {
            retiring_ = true;
            expect_.push_back({Expect::Quit, streamEnd()});
            out_.append("QUIT\r\n");
            phase_ = Phase::Closing;
        } else {
            // The feed asked for a wait: transactionEnded waits until this time before it asks
            // again.
            pendingWait_ = next.until;
        }
    }
    if (!writing_) flush();
}

void Connection::retire() {
    retiring_ = true;
    expect_.push_back({Expect::Quit, streamEnd()});
    out_.append("QUIT\r\n");
    phase_ = Phase::Closing;
    // replaced_ makes sure the slot gets only one new connection however often this is reached.
    if (!replaced_) {
        replaced_ = true;
        c_.restart(slot_);
    }
}

bool Connection::endReply(const SmtpReplyLines& reply) {
    // An end reply with no transaction under way is ignored.
    if (txns_.empty()) return true;
    Txn& t = txns_.front();
    if (t.t.chunked() && chunkReplyBroken(t, reply, true)) return false;
    if (!t.t.fits(reply)) {
        broke("the server's reply broke the protocol: \"" + Said(reply.last()) +
                  "\" cannot answer the end of a letter (a reply nobody asked for before it?)",
              Loss::ProtocolError);
        return false;
    }
    t.t.take(reply);
    // A server that took the data after it had refused the sender or every recipient cannot be
    // trusted about any letter.
    if (t.t.inconsistent()) {
        broke("the server's reply broke the protocol: it took a letter (\"" + Said(reply.last()) +
                  "\") whose sender or every recipient it had refused",
              Loss::ProtocolError);
        return false;
    }
    return transactionEnded();
}

bool Connection::transactionEnded() {
    Txn& t = txns_.front();
    const std::size_t n = t.held.message.envelope.to.size();
    MessageResult result;
    result.recipients.reserve(n);
    // One result per recipient, in envelope order, each with its class, the reply and the reply as
    // text.
    for (std::size_t k = 0; k < n; ++k) {
        const SmtpReply r = t.t.outcomeOf(k);
        result.recipients.push_back({OutcomeOf(r), r, Said(r)});
    }
    // The next transaction on this connection then begins with RSET.
    if (t.t.needsReset()) resetFirst_ = true;
    const Held held = std::move(t.held);
    txns_.pop_front();
    c_.settle(held, std::move(result));
    if (phase_ == Phase::Closing) {
        // The QUIT is queued only if none is awaited yet; std::find matches on the kind through
        // Expected::operator==.
        if (std::find(expect_.begin(), expect_.end(), Expect::Quit) == expect_.end()) queue("QUIT\r\n", Expect::Quit);
        if (txns_.empty() && replaced_) {
            // A retired connection: its last reply is in, so it closes as soon as its QUIT is
            // out, and frees its place for the connection that replaces it.
            closeWhenWritten_ = true;
            if (!writing_ && out_.empty() && sending_.empty()) return close(/*restart=*/false), false;
        }
        return true;
    }
    if (chunking_) {
        askForWork();  // the window takes another letter, or the connection ends
        // False when askForWork closed the connection, so reading stops.
        return phase_ != Phase::Closed;
    }
    if (!txns_.empty()) return true;  // the next message is already under way
    // A connection that is not kept: retire() queues QUIT and starts the replacement, and the
    // socket closes once everything is written.
    if (!c_.host.keepConnection) {
        retire();
        closeWhenWritten_ = true;  // nothing is under way: close once the QUIT is out
        if (!writing_) flush();
        return true;
    }
    if (pendingWait_) {
        const Clock::time_point until = *pendingWait_;
        pendingWait_.reset();
        // A wait time that has already passed leads to asking for work at once.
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

}  // namespace listora::smtp_detail
