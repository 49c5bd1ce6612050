// A scripted SMTP server on 127.0.0.1 for the faults a real server rarely shows on demand: a
// refused AUTH, a refused recipient, 421 or a dropped connection in DATA, a server that never
// answers.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace listora::test {

struct FakeSmtpOptions {
    bool refuseAuth = false;              // 535 to the password
    std::set<std::string> refuseRcpt;     // 550 to these addresses
    std::map<std::string, int> tempRcpt;  // 451 to these addresses, this many times, then 250
    std::set<int> failData421;            // these messages (1-based) get 421 after the data
    std::set<int> dropInData;             // these messages: the connection drops in DATA (after a chunk)
    std::set<int> silentAfterData;        // these messages: the whole message, then no reply
    bool silent = false;                  // accepts connections and never says a word
    bool pipelining = true;               // offers PIPELINING (RFC 2920)
    bool chunking = false;                // offers CHUNKING (RFC 3030): BDAT
    std::set<int> earlyBdatReply;         // these letters: 250 to BDAT before reading its chunk
    std::set<int> extraAfterBdat;         // after these letters' 250: two replies nobody asked for
    std::set<int> oneExtraThenClose;      // after these letters' 250: one more 250, then the server closes
    std::set<int> oneExtra;               // after these letters' 250: one more 250, and on as if nothing
    std::set<int> close421AtMail;         // these MAILs (1-based) get 421, and the server closes unread
    std::string auth = "LOGIN";           // the AUTH mechanisms offered: "LOGIN" or "PLAIN"
    int endDelayMs = 0;                   // the reply to a message's end of data comes this late
};

class FakeSmtp {
public:
    explicit FakeSmtp(FakeSmtpOptions options = {});
    ~FakeSmtp();
    int port() const { return server_->port(); }
    int connections() const { return server_->connections(); }
    int messagesTaken();                     // DATA (or BDAT) that ended with 250
    int messagesBegun();                     // DATA (or BDAT) commands so far, whatever came of them
    std::vector<std::string> deliveredTo();  // the accepted recipients of every message taken
    std::vector<std::string> commands();     // every command line, in order
    std::vector<std::string> logins();       // each AUTH LOGIN's user and password, base64, a blank between
    // Commands that had arrived before the reply to the one before them was sent: the client
    // wrote them without waiting (pipelining).
    int commandsAhead();
    // The most connections that were open at one moment. A connection counts from its accept
    // until the client is done with it: its QUIT has come (at the latest with the reply before
    // it, when the client wrote it ahead) or the client closed it.
    int peakOpen();

    // Tests place a kill or a Stop by what the server has seen, never by the clock: the n-th
    // message (1-based, counted over every connection, DATA or BDAT) is read whole and then waits
    // for its reply until release() or the end of the server, so that the client is known to be
    // mid-letter for as long as the test needs.
    void holdMessage(int n);
    bool waitHolding(int seconds = 60);  // true once the held message waits for its reply
    bool holding();
    void release();
    // Waits until at least `n` messages were taken; false after `seconds`.
    bool waitTaken(int n, int seconds = 60);

private:
    void hold(int n);  // in serve(): waits here while message n is the one held
    void serve(int fd);

    FakeSmtpOptions options_;
    std::mutex mutex_;
    std::vector<std::string> commands_, logins_, delivered_;
    std::condition_variable changed_;
    int dataCount_ = 0, mailCount_ = 0, taken_ = 0, ahead_ = 0, open_ = 0, peak_ = 0;
    std::set<int> counted_;  // the connections counted open, by socket
    int holdAt_ = 0;         // the message held; 0 for none
    bool holding_ = false, released_ = false;
    std::unique_ptr<LoopbackServer> server_;  // last: it stops before the state above goes
};

}  // namespace listora::test
