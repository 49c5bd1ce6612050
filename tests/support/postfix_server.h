// Debian's Postfix as a receiving server: a private instance on 127.0.0.1, started from a
// configuration written into a scratch folder, that discards every letter it takes (nothing
// leaves the machine) and writes its own log there, so that a test can count what arrived.
// Postfix's master runs as root; as anyone else the instance cannot start.
#pragma once

#include <map>
#include <set>
#include <string>

#include "temp_dir.h"

namespace listora::test {

struct PostfixOptions {
    std::set<std::string> refuseRecipients;  // RCPT TO refused with 550 5.1.1
    std::set<std::string> refuseLettersTo;   // whole letters whose To header names one: 550 5.7.1
};

class PostfixServer {
public:
    // Why no private instance can run here (not root, Postfix missing); empty when one can.
    static std::string unavailable();

    explicit PostfixServer(PostfixOptions options = {});
    ~PostfixServer();
    PostfixServer(const PostfixServer&) = delete;
    PostfixServer& operator=(const PostfixServer&) = delete;

    int port() const { return port_; }
    // How many letters each recipient got, from Postfix's log, once `expected` deliveries are
    // there (waiting at most `seconds`) or the time is up.
    std::map<std::string, int> delivered(std::size_t expected, int seconds = 60) const;
    std::string log() const;
    // True once the log holds `text`, waiting at most `seconds`.
    bool logHas(const std::string& text, int seconds = 10) const;

private:
    void stop();  // ends the instance (its master, by its PID) and removes its queue

    TempDir dir_;
    std::string queue_;  // its queue folder
    int port_ = 0;
    int masterPid_ = 0;
};

}  // namespace listora::test
