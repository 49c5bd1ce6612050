/*
 * Serves each connection the LoopbackServer passes to serve(): a greeting, then one
 * CRLF-terminated command line at a time, split into a tag and the rest and answered by the first
 * verb prefix that matches. STATUS and SELECT report options_.messages verbatim as the count, and
 * UID SEARCH returns options_.searchUids. Any other command gets a bare tagged OK. commands_
 * counts only the replies sent through the common path at the end of the loop.
 */
#include "fake_imap.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace listora::test {

namespace {

// True only if the whole reply went out in one send call; MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE.
bool Send(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

}  // namespace

FakeImap::FakeImap(FakeImapOptions options)
    : options_(std::move(options)), server_(std::make_unique<LoopbackServer>([this](int fd) { serve(fd); })) {}

FakeImap::~FakeImap() {
    server_->stop();
}

void FakeImap::serve(int fd) {
    std::string buffer, line;
    if (!Send(fd, "* OK [CAPABILITY IMAP4rev1] fake ready\r\n")) return;
    while (server_->readUntil(fd, buffer, "\r\n", line)) {
        const std::size_t sp = line.find(' ');
        // A line without a space becomes all tag with an empty rest, so it falls through to the
        // plain OK.
        const std::string tag = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        // rfind from position 0 is a prefix test: "UID SEARCH UNSEEN" matches "UID SEARCH".
        auto is = [&](const char* verb) { return rest.rfind(verb, 0) == 0; };
        std::string reply;
        if (is("CAPABILITY")) {
            reply = "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n";
        } else if (is("LOGIN") || is("AUTHENTICATE")) {
            reply = tag + " OK logged in\r\n";
            // The login reply goes out, then the connection stays silent until the server stops;
            // this login is not counted in commands_.
            if (options_.stallAfterLogin) {
                Send(fd, reply);
                while (!server_->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
        } else if (is("STATUS")) {
            reply = "* STATUS \"INBOX\" (MESSAGES " + options_.messages + ")\r\n" + tag + " OK done\r\n";
        } else if (is("SELECT") || is("EXAMINE")) {
            reply = "* FLAGS (\\Seen)\r\n* " + options_.messages + " EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n";
        } else if (is("UID SEARCH")) {
            reply = "* SEARCH" + (options_.searchUids.empty() ? "" : " " + options_.searchUids) + "\r\n" + tag +
                    " OK done\r\n";
        } else if (is("LOGOUT")) {
            // LOGOUT ends the connection and, by returning early, is not counted.
            Send(fd, "* BYE\r\n" + tag + " OK bye\r\n");
            return;
        } else {
            reply = tag + " OK done\r\n";
        }
        ++commands_;
        if (!Send(fd, reply)) return;
    }
}

}  // namespace listora::test
