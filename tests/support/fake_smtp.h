// A scripted SMTP server on 127.0.0.1 for the faults a real server rarely shows on demand: a
// refused AUTH, a refused recipient, 421 or a dropped connection in DATA, a server that never
// answers.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace listora::test {

struct FakeSmtpOptions {
    bool refuseAuth = false;              // 535 to the password
    std::set<std::string> refuseRcpt;     // 550 to these addresses
    std::set<int> failData421;            // these messages (1-based) get 421 after the data
    std::set<int> dropInData;             // these messages: the connection drops in DATA
    bool silent = false;                  // accepts connections and never says a word
};

class FakeSmtp {
public:
    explicit FakeSmtp(FakeSmtpOptions options = {});
    ~FakeSmtp();
    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    int messagesTaken();                 // DATA that ended with 250
    std::vector<std::string> commands(); // every command line, in order

private:
    void acceptLoop();
    void serve(int fd);

    FakeSmtpOptions options_;
    int listenFd_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
    std::vector<std::string> commands_;
    int dataCount_ = 0, taken_ = 0;
};

}  // namespace listora::test
