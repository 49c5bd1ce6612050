/*
 * Runs a TCP listener on a loopback port chosen by the kernel. One acceptor thread polls for
 * connections and starts a worker thread for each; the worker calls serve, then shuts down,
 * unregisters and closes its socket. The open-socket list and the worker threads are shared under
 * mutex_. stop flips stopping_ once, ends the acceptor before touching the workers, and shuts
 * every open socket so blocked workers see the peer gone before it joins them. readUntil and
 * readAtLeast give serve a buffered reader built on 100 ms polls.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace listora::test {

LoopbackServer::LoopbackServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets bind pick a free port; getsockname reads the chosen one back.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void LoopbackServer::stop() {
    // exchange makes any later call, such as the destructor's after an explicit stop, return at
    // once.
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // The acceptor is joined first so that no new worker can be appended while workers_ is joined
    // below.
    acceptor_.join();
    ::close(listenFd_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
}

bool LoopbackServer::readUntil(int fd, std::string& buffer, std::string_view delimiter, std::string& out) const {
    // idle counts consecutive empty 100 ms polls and resets whenever data arrives, so 300 of them
    // is 30 s of silence.
    for (int idle = 0; idle < 300 && !stopping_;) {
        const std::size_t at = buffer.find(delimiter);
        if (at != std::string::npos) {
            out = buffer.substr(0, at);
            buffer.erase(0, at + delimiter.size());
            return true;
        }
        if (!receiveSome(fd, buffer, idle)) return false;
    }
    return false;
}

bool LoopbackServer::readAtLeast(int fd, std::string& buffer, std::size_t size) const {
    for (int idle = 0; idle < 300 && !stopping_;) {
        if (buffer.size() >= size) return true;
        if (!receiveSome(fd, buffer, idle)) return false;
    }
    return false;
}

// Waits up to 0.1 s for bytes and appends them (counting an idle wait); false when the peer went.
bool LoopbackServer::receiveSome(int fd, std::string& buffer, int& idle) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
        ++idle;
        return true;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // recv gives 0 on an orderly close and a negative value on an error; both end the read.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    idle = 0;
    return true;
}

void LoopbackServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        // The worker removes its fd from fds_ under the mutex before closing it, so stop's
        // shutdown loop only reaches sockets that are still open.
        workers_.emplace_back([this, fd] {
            serve_(fd);
            ::shutdown(fd, SHUT_RDWR);
            std::lock_guard<std::mutex> inner(mutex_);
            fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
            ::close(fd);
        });
    }
}

}  // namespace listora::test
