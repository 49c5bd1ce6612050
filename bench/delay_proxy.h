// A TCP proxy on 127.0.0.1 that delays every byte by a fixed time in each direction, keeping
// the order: a mail server "far away" for the send benchmark (a one-way delay D gives a round
// trip of 2 D). Each connection is forwarded by two threads a direction (a reader that stamps
// what arrives, a writer that sends it when it is due); all end when the proxy is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace listora::bench {

class DelayProxy {
public:
    DelayProxy(int targetPort, std::chrono::milliseconds oneWay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;
    int port() const { return port_; }

private:
    void acceptLoop();
    void forward(int from, int to);

    int targetPort_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> sockets_;
};

}  // namespace listora::bench
