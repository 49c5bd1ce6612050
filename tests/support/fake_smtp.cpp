/*
 * Plays an SMTP server whose misbehaviour FakeSmtpOptions chooses. serve() handles one connection:
 * it logs every command line and answers each one from a chain of verb checks. The counters, the
 * recipient lists and the bookkeeping of open connections live under mutex_. Tests wait on
 * changed_: hold() parks the thread of the held message until release(), and every taken message
 * wakes waitTaken(). serve() reads server_ under mutex_ and gives up on null. The destructor
 * releases a held message before stopping the server, so the held thread does not sit out its full
 * wait.
 */
#include "fake_smtp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace listora::test {

namespace {

bool Send(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

}  // namespace

FakeSmtp::FakeSmtp(FakeSmtpOptions options) : options_(std::move(options)) {
    auto server = std::make_unique<LoopbackServer>([this](int fd) { serve(fd); });
    // Published under the lock that serve() takes first, so that its threads see it.
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = std::move(server);
}

FakeSmtp::~FakeSmtp() {
    release();
    server_->stop();
}

// Arms the hold for message n and clears the previous hold's flags; an n of 0 holds nothing.
void FakeSmtp::holdMessage(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = n;
    holding_ = released_ = false;
}

// Returns at once if a message is already held; false when the seconds pass first.
bool FakeSmtp::waitHolding(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return holding_; });
}

bool FakeSmtp::holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

// released_ stays set, so a hold() reached later returns at once until holdMessage() rearms it.
void FakeSmtp::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool FakeSmtp::waitTaken(int n, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return taken_ >= n; });
}

// Only the thread handling message holdAt_ waits: it sets holding_, wakes waitHolding(), then
// sleeps until released_ or 120 s pass, and clears holding_ either way.
void FakeSmtp::hold(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holdAt_ == 0 || n != holdAt_) return;
    holding_ = true;
    changed_.notify_all();
    // Bounded: a test that forgets to release still ends.
    changed_.wait_for(lock, std::chrono::seconds(120), [this] { return released_; });
    holding_ = false;
}

int FakeSmtp::messagesTaken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

int FakeSmtp::messagesBegun() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataCount_;
}

int FakeSmtp::peakOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

int FakeSmtp::commandsAhead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ahead_;
}

std::vector<std::string> FakeSmtp::deliveredTo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

std::vector<std::string> FakeSmtp::logins() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
}

std::vector<std::string> FakeSmtp::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void FakeSmtp::serve(int fd) {
    std::string buffer;
    LoopbackServer* server = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server = server_.get();
    }
    if (!server) return;  // a connection before the constructor finished
    auto readLine = [&](std::string& line) { return server->readUntil(fd, buffer, "\r\n", line); };
    std::string line;
    int accepted = 0;             // recipients taken in this transaction
    std::vector<std::string> to;  // and who they are
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection the client has already closed is done with, however late its own thread
        // gets to read the close: the client closed it before it connected again, so its end
        // is here by now. Counted by what the client did, not by how fast this server is.
        for (auto it = counted_.begin(); it != counted_.end();) {
            // POLLRDHUP with a zero timeout reports, without reading, whether the peer has shut
            // its side; such sockets leave counted_ and lower open_ before this connection is
            // counted.
            pollfd p{*it, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) {
                --open_;
                it = counted_.erase(it);
            } else {
                ++it;
            }
        }
        // peak_ keeps the highest open_ reached at any accept.
        counted_.insert(fd);
        peak_ = std::max(peak_, ++open_);
    }
    // Uncounts this socket once: the erase result stops QUIT, a close noticed by a later accept
    // and the end of serve() from lowering open_ twice. Within serve(), calls to release() reach
    // this lambda, not the member release().
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (counted_.erase(fd) > 0) --open_;
    };
    // Whatever the client has written so far, without waiting.
    auto drain = [&] {
        char chunk[4096];
        // Reads only while poll reports waiting data, appending it to buffer so that later
        // readLine calls see it.
        for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    };
    // A silent server gives no greeting and no reply, and reads lines until the client closes.
    if (options_.silent) {
        while (readLine(line)) {
        }
    } else if (Send(fd, "220 fake ESMTP\r\n")) {
        while (readLine(line)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(line);
            }
            // The first four characters pick the verb, so "MAIL FROM:<a>" is MAIL.
            const std::string verb = line.substr(0, 4);
            bool ok = true;
            if (verb == "EHLO") {
                // The capabilities list only what the options enable; the AUTH line ends the
                // multi-line reply.
                ok = Send(fd, std::string("250-fake\r\n") + (options_.pipelining ? "250-PIPELINING\r\n" : "") +
                                  (options_.chunking ? "250-CHUNKING\r\n" : "") + "250 AUTH " + options_.auth + "\r\n");
            } else if (line == "AUTH LOGIN" && options_.auth == "LOGIN") {
                std::string user, pass;
                // Two 334 prompts, each followed by one line; both lines are stored as sent,
                // joined by a space, even when a read failed and left one empty.
                ok = Send(fd, "334 VXNlcm5hbWU6\r\n") && readLine(user) && Send(fd, "334 UGFzc3dvcmQ6\r\n") &&
                     readLine(pass);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    logins_.push_back(user + " " + pass);
                }
                ok = ok && Send(fd, options_.refuseAuth ? "535 5.7.8 refused\r\n" : "235 2.7.0 ok\r\n");
            } else if (line.rfind("AUTH PLAIN ", 0) == 0 && options_.auth == "PLAIN") {
                ok = Send(fd, options_.refuseAuth ? "535 5.7.8 refused\r\n" : "235 2.7.0 ok\r\n");
            } else if (verb == "MAIL" && [&] {
                           std::lock_guard<std::mutex> lock(mutex_);
                           return options_.close421AtMail.count(++mailCount_) > 0;
                       }()) {
                Send(fd, "421 4.7.0 closing\r\n");
                break;  // what the client wrote after it is never read
            } else if (verb == "MAIL" || verb == "RSET" || verb == "NOOP" || verb == "HELO") {
                // MAIL, RSET, NOOP and HELO all start a fresh transaction and drop the recipients
                // gathered so far.
                accepted = 0;
                to.clear();
                ok = Send(fd, "250 ok\r\n");
            } else if (verb == "RCPT") {
                const std::size_t lt = line.find('<'), gt = line.find('>');
                // The address between the first '<' and the first '>'; a line without '<' yields
                // an empty address.
                const std::string addr = lt == std::string::npos ? "" : line.substr(lt + 1, gt - lt - 1);
                bool later = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // tempRcpt counts down in the options under mutex_, across connections: a
                    // value of 2 gives 451 twice, then the address is handled as usual.
                    auto it = options_.tempRcpt.find(addr);
                    if (it != options_.tempRcpt.end() && it->second > 0) {
                        --it->second;
                        later = true;
                    }
                }
                // An address in both tempRcpt and refuseRcpt gets 451 until its count runs out,
                // then 550.
                const bool refused = options_.refuseRcpt.count(addr) > 0;
                if (!later && !refused) {
                    ++accepted;
                    to.push_back(addr);
                }
                ok = Send(fd, later     ? "451 4.7.1 try again later\r\n"
                              : refused ? "550 5.1.1 no such user\r\n"
                                        : "250 ok\r\n");
            } else if (verb == "BDAT" && options_.chunking) {
                // Only the number after "BDAT " is read, so any keyword after it is ignored, and
                // every BDAT counts as one message in dataCount_.
                const std::size_t size = std::strtoul(line.c_str() + 5, nullptr, 10);
                int n;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    n = ++dataCount_;
                }
                const bool early = options_.earlyBdatReply.count(n) > 0;
                if (early) {
                    // The reply goes before the chunk is read; the client's writes wait meanwhile.
                    // The pause is part of the misbehaviour, not a trigger: the letter is many
                    // megabytes, so the reply is there long before it could all have gone,
                    // however late the client gets to read it.
                    if (!Send(fd, "250 2.0.0 queued\r\n")) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                // The chunk is taken out of buffer and discarded; a short read ends the
                // connection.
                if (!server->readAtLeast(fd, buffer, size)) break;
                buffer.erase(0, size);
                // An early reply was already the answer: the chunk is not counted as taken, and
                // the recipients stay for the next chunk.
                if (early) continue;
                if (accepted == 0) {
                    ok = Send(fd, "554 5.5.1 no valid recipients\r\n");
                } else if (options_.dropInData.count(n)) {
                    break;  // the connection drops after the chunk, before its reply
                } else if (options_.failData421.count(n)) {
                    Send(fd, "421 4.3.0 closing\r\n");
                    break;
                } else {
                    // The held message's thread waits here with its chunk read but before taken_
                    // rises, so waitTaken() does not see it until the release.
                    hold(n);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++taken_;
                        delivered_.insert(delivered_.end(), to.begin(), to.end());
                    }
                    changed_.notify_all();
                    ok = Send(fd, "250 2.0.0 queued\r\n");
                    if (ok && options_.extraAfterBdat.count(n)) ok = Send(fd, "250 unsolicited\r\n550 5.0.0 bogus\r\n");
                    if (ok && options_.oneExtraThenClose.count(n)) {
                        Send(fd, "250 2.0.0 ok\r\n");
                        break;
                    }
                }
                // Every BDAT that was not answered early ends the transaction.
                accepted = 0;
                to.clear();
            } else if (verb == "DATA" && accepted == 0) {
                ok = Send(fd, "554 5.5.1 no valid recipients\r\n");
            } else if (verb == "DATA") {
                // accepted is cleared at once, but `to` stays until the next MAIL or RSET, so the
                // recipients still reach delivered_ below; a second DATA without a new MAIL gets
                // 554.
                accepted = 0;
                int n;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    n = ++dataCount_;
                }
                if (options_.dropInData.count(n)) {
                    Send(fd, "354 go on\r\n");
                    // Reads one line of the message, then closes without a reply.
                    readLine(line);
                    break;  // the connection drops part-way
                }
                ok = Send(fd, "354 go on\r\n");
                // Reads up to the lone dot line and discards the content; a failed read ends the
                // connection.
                while (ok && (ok = readLine(line)) && line != ".") {
                }
                if (!ok) break;
                // The whole message is read, then nothing is said until the client closes.
                if (options_.silentAfterData.count(n)) {
                    while (readLine(line)) {
                    }
                    break;
                }
                if (options_.failData421.count(n)) {
                    Send(fd, "421 4.3.0 closing\r\n");
                    break;
                }
                if (options_.endDelayMs > 0) {
                    // A slow relay: the time it takes is the fault under test.
                    std::this_thread::sleep_for(std::chrono::milliseconds(options_.endDelayMs));
                    // What the client wrote during the delay is pulled into buffer, so the QUIT
                    // check and the ahead_ count below see it.
                    drain();
                }
                hold(n);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++taken_;
                    delivered_.insert(delivered_.end(), to.begin(), to.end());
                }
                changed_.notify_all();
                // A QUIT written with the message: the client may close once it has this reply.
                if (buffer.rfind("QUIT\r\n", 0) == 0) release();
                ok = Send(fd, "250 2.0.0 queued\r\n");
                if (ok && options_.oneExtra.count(n)) ok = Send(fd, "250 2.0.0 ok\r\n");
                if (ok && options_.oneExtraThenClose.count(n)) {
                    Send(fd, "250 2.0.0 ok\r\n");
                    break;
                }
            } else if (verb == "QUIT") {
                // The connection is uncounted before 221 goes out, so the count has already fallen
                // by the time the client can read the reply.
                release();
                Send(fd, "221 bye\r\n");
                break;
            } else {
                // Unknown commands, and AUTH lines for a mechanism that was not offered, get 502.
                ok = Send(fd, "502 not here\r\n");
            }
            if (!ok) break;
            // What is already here was written before this reply could be read.
            if (buffer.find("\r\n") != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++ahead_;
            }
        }
    }
    // Uncounts the connection unless a QUIT or a later accept already did.
    release();
}

}  // namespace listora::test
