// A TCP server on 127.0.0.1 with a free port: one thread accepts, one thread serves each
// connection; ending it closes every connection and joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace listora::test {

class LoopbackServer {
public:
    // `serve(fd)` runs for each connection and should return when `stopping()` turns true; the
    // server closes the socket afterwards.
    explicit LoopbackServer(std::function<void(int fd)> serve);
    ~LoopbackServer() { stop(); }
    // Closes every connection and joins every thread; the owner calls it while the state that
    // `serve` uses still exists.
    void stop();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Reads from `fd` into `buffer` until it holds `delimiter`, then moves the text before it into
    // `out` and drops both from the buffer. False when the peer went, the server stops, or 30 s
    // pass without a byte.
    bool readUntil(int fd, std::string& buffer, std::string_view delimiter, std::string& out) const;
    // Reads from `fd` into `buffer` until it holds at least `size` bytes; false as above.
    bool readAtLeast(int fd, std::string& buffer, std::size_t size) const;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    bool stopping() const { return stopping_.load(); }

private:
    void acceptLoop();
    bool receiveSome(int fd, std::string& buffer, int& idle) const;

    std::function<void(int)> serve_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
};

}  // namespace listora::test
