// Inside the SMTP client: the client's shared state and one connection. A connection's I/O,
// time limits and failures live in smtp_connection.cpp; what it says to the server and makes of
// the replies (the setup, the login, the pipelined transactions) in smtp_dialogue.cpp. Only the
// mail code includes this.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/smtp/message_feed.h"
#include "core/smtp/server_health.h"
#include "core/smtp/smtp_host.h"
#include "core/smtp/smtp_protocol.h"
#include "core/text/strings.h"

namespace listora::smtp_detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// "550 5.1.1 no such user", as the user reads it.
std::string Said(const SmtpReply& r);
// What a reply to a message means for its recipient.
Outcome OutcomeOf(const SmtpReply& r);

// A message that was taken and not yet settled, and whether it had its one new attempt.
struct Held {
    OutgoingMessage message;
    bool retried = false;
};

class Connection;

class Client {
public:
    Client(asio::io_context& loop, const RSMTPHost& server, const TransportSettings& limits, MessageFeed& source)
        : io(loop),
          host(server),
          settings(limits),
          feed(source),
          health(server, source),
          tls(ssl::context::tls_client) {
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

    asio::io_context& io;
    const RSMTPHost& host;
    const TransportSettings& settings;
    MessageFeed& feed;
    ServerHealth health;
    ssl::context tls;
    std::string hostName, ehloName;
    std::deque<Held> again;  // given back by a broken connection, for the next one
    ClientStats stats;
    int limit = 1;                                    // connections open at once, at most
    int open = 0;                                     // connections open now
    std::deque<std::shared_ptr<Connection>> waiting;  // ready to connect once one closes

private:
    // The machine's name for EHLO when it is a full domain name; else empty.
    static std::string EhloName();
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
    enum class Expect {
        Greeting,
        Ehlo,
        Helo,
        StartTls,
        AuthUser,
        AuthPassword,
        AuthDone,
        Envelope,
        End,  // the end of data, or the BDAT of a chunked letter
        AbortEnd,
        Rset,
        Quit
    };
    enum class Phase { Idle, Connecting, Setup, Ready, Closing, Closed };

    struct Txn {
        Held held;
        PipelinedTransaction t;
        std::size_t next = 0;       // without pipelining: the command to write next
        std::uint64_t startAt = 0;  // chunked: the byte count at which its first command begins
        std::uint64_t endAt = 0;    // the byte count at which its final dot (or chunk) has been written
        std::size_t expects = 0;    // chunked: the replies it waits for
        bool bodyQueued = false;
        Clock::time_point started;
        Txn(Held h) : held(std::move(h)), t(held.message.envelope), started(Clock::now()) {}
        Txn(Held h, std::size_t chunkSize)
            : held(std::move(h)), t(held.message.envelope, chunkSize), started(Clock::now()) {}
    };
    // How the letters under way fare when a connection ends before their replies came.
    enum class Loss {
        Broken,         // those whose end was written are unknown; the others go again
        ServerClosing,  // the server said 421: it took none after that reply
        ProtocolError,  // the replies cannot be trusted: every letter begun is unknown
    };

    // --- the work ---

    void askForWork();

    // No more messages for this connection: QUIT when it is open, else nothing.
    void finishUp();

    // A message in hand: connect when a connection is free, else wait for one to close.
    void connect();

    void opening();

    void connected(const boost::system::error_code& ec);

    // TLS over the connection; `then` goes on once it holds.
    void handshake(std::function<void()> then);

    // --- bytes in and out ---

    void read();

    void received(const boost::system::error_code& ec, std::size_t n);

    void queue(std::string_view bytes, std::optional<Expect> reply);

    void flush();

    void written(const boost::system::error_code& ec, std::size_t n);

    // --- replies ---

    // False when reading must not go on here (a handshake follows, or the connection ended).
    bool answer(Expect e, const SmtpReplyLines& reply);

    // After EHLO: STARTTLS when it is wanted, then the login, then messages.
    bool secure();

    void loginRefused(const SmtpReply& r);

    void ready();

    // The held message's commands go out: together when the server pipelines, else MAIL first.
    void beginTransaction();

    void writeNextCommand(Txn& t);

    // Chunked: the held letter goes at once, commands and chunk together.
    void beginChunk();
    // Chunked: more letters into the window, up to the server's window of letters in flight.
    void fillWindow();
    // The byte count at the end of everything queued; and of what may have reached the network
    // (written, or in the write under way).
    std::uint64_t streamEnd() const { return written_ + (sending_.size() - sendingAt_) + out_.size(); }
    std::uint64_t handedOut() const { return written_ + pendingWrite_; }
    // A reply of a chunked letter that cannot be: the connection stops.
    bool chunkReplyBroken(const Txn& t, const SmtpReplyLines& reply, bool end);
    // Stopped with letters in the window: those not yet handed to the network are taken back at
    // once; the replies of the others are awaited for a short while.
    bool endWindowOnStop();

    Txn* envelopeTxn();

    bool envelopeReply(const SmtpReplyLines& reply);

    void sendBody(Txn& t);

    // This connection takes no more messages: QUIT goes with the message's end, and a new
    // connection for the slot starts at once. It connects while this one waits for its last reply
    // only when fewer than the limit are open; else it waits for this one to close.
    void retire();

    bool endReply(const SmtpReplyLines& reply);

    // The front transaction is done: its outcome per recipient; then the next message.
    bool transactionEnded();

    // --- failures ---

    // The connection could not be set up: the server cannot be used.
    void setupFailed(const std::string& why);

    // The connection broke with messages under way: those whose dot went out are unknown; the
    // others were not sent and get one new attempt on a new connection when this one had
    // carried a message before (a kept connection the server had closed), else they failed for now.
    void broke(const std::string& why, Loss loss = Loss::Broken);

    void close(bool restart);

    // --- time ---

    void progress() { lastProgress_ = Clock::now(); }

    // One timer watches the connect, each wait for a reply, and the whole message.
    void armDeadline();

    // Stopped: messages whose end of data has not been written are given up now, so that a
    // silent or slow server does not hold the stop for the whole reply time-out.
    bool abandonOnStop();

    void checkDeadline();

    std::string ehloName();

    Client& c_;
    const int slot_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer deadline_, wait_;
    bool tls_ = false, authenticated_ = false, writing_ = false, retiring_ = false, replaced_ = false;
    bool resetFirst_ = false, counted_ = false, closeWhenWritten_ = false;
    bool chunking_ = false, windowWait_ = false;
    std::optional<Clock::time_point> stoppedAt_;
    std::string writeError_;  // a write failed: nothing more goes out, the replies are read first
    Clock::time_point writeErrorAt_{};
    Phase phase_ = Phase::Idle;
    EhloKeywords ehlo_;
    SmtpReplyReader reader_;
    std::array<char, 16384> in_{};
    std::string out_, sending_;
    std::uint64_t written_ = 0;
    std::size_t sendingAt_ = 0, pendingWrite_ = 0;  // of sending_: written, and in the write under way
    // Each reply awaited, with where in the stream its command begins: a reply that came before a
    // byte of its command had gone out answers nothing we asked.
    struct Expected {
        Expect kind;
        std::uint64_t from = 0;
        bool operator==(Expect k) const { return kind == k; }
    };
    std::deque<Expected> expect_;
    std::deque<Txn> txns_;
    std::optional<Held> held_;
    std::optional<Clock::time_point> pendingWait_;
    int onConnection_ = 0;
    Clock::time_point lastProgress_ = Clock::now();
};

}  // namespace listora::smtp_detail
