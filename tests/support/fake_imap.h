// A hostile IMAP server on 127.0.0.1 for the bounce check's bounds: it logs anybody in, claims a
// folder holds as many messages as it is told, and answers every search with the same UIDs (none
// by default), or stops answering after the login.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "loopback_server.h"

namespace listora::test {

struct FakeImapOptions {
    std::string messages = "99999999999999";  // what STATUS says the folder holds
    std::string searchUids;                   // the UIDs every UID SEARCH finds, "" for none
    bool stallAfterLogin = false;             // says nothing after the login, for ever
};

class FakeImap {
public:
    explicit FakeImap(FakeImapOptions options = {});
    ~FakeImap();
    int port() const { return server_->port(); }
    int commands() const { return commands_.load(); }  // commands answered so far

private:
    void serve(int fd);

    FakeImapOptions options_;
    std::atomic<int> commands_{0};
    std::unique_ptr<LoopbackServer> server_;  // last: it stops before the state above goes
};

}  // namespace listora::test
