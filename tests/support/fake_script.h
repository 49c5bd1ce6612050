// A fake of the script on the user's web site: an HTTP server on 127.0.0.1 with a free port that
// keeps the two queues and answers the program's steps as the real script does. A hook can take
// over any request to inject a fault.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace listora::test {

struct ScriptRequest {
    std::string method;                        // "GET", "POST"
    std::string target;                        // path and query as sent
    std::string body;                          // a POST's form body as sent
    std::map<std::string, std::string> query;  // decoded parameters of the query and the body
    std::string step() const;
};

struct ScriptAction {
    int status = 200;
    std::string body;
    int stallMs = 0;             // wait before answering
    bool closeMidReply = false;  // announce the body, send half of it, close
    bool closeAtOnce = false;    // close without answering
};

class FakeScript {
public:
    FakeScript(std::string account = "acct", std::string password = "pw", std::string profile = "Shop");
    ~FakeScript();

    std::string url() const;  // http://127.0.0.1:PORT/s.php
    int port() const { return server_->port(); }

    void addSubscriber(std::string record);
    void addUnsubscriber(std::string address);
    std::size_t waitingSubscribers();
    std::size_t waitingUnsubscribers();
    // Returns a fault for a request, or nothing to let the script answer normally.
    void setHook(std::function<std::optional<ScriptAction>(const ScriptRequest&)> hook);
    // Every request, in order: the method and the target, then for a POST a line feed and its body.
    std::vector<std::string> targets();
    int connections() const { return server_->connections(); }
    // Requests that are stalling now (a ScriptAction's stallMs not yet over): a test that cancels
    // a hanging request sees by this, not by the clock, that the program did not wait it out.
    int stalling() const { return stalling_.load(); }
    // Waits until a request is stalling; false after `seconds`.
    bool waitStalling(int seconds = 60) const;

private:
    void serve(int fd);
    ScriptAction answer(const ScriptRequest& r);

    std::string account_, password_, profile_;
    std::mutex mutex_;
    std::deque<std::string> in_, out_;
    std::size_t handedIn_ = 0, handedOut_ = 0;
    std::vector<std::string> targets_;
    std::function<std::optional<ScriptAction>(const ScriptRequest&)> hook_;
    std::atomic<int> stalling_{0};
    std::unique_ptr<LoopbackServer> server_;  // last: it stops before the state above goes
};

}  // namespace listora::test
