#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>

namespace listora::bench {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds oneWay) : targetPort_(targetPort), delay_(oneWay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("the delay proxy cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
}

void DelayProxy::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = Connect(targetPort_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        workers_.emplace_back([this, client, server] { forward(client, server); });
        workers_.emplace_back([this, client, server] { forward(server, client); });
    }
}

// Reads from `from` and writes to `to` what was read `delay_` earlier, in order. The end of the
// input (or a stop) is passed on once everything before it was written.
void DelayProxy::forward(int from, int to) {
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Piece> queue;
    std::mutex m;
    std::condition_variable ready;
    bool ended = false;
    std::thread writer([&] {
        while (true) {
            std::unique_lock<std::mutex> lock(m);
            ready.wait(lock, [&] { return ended || !queue.empty(); });
            if (queue.empty()) break;
            Piece piece = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(piece.due);
            std::size_t done = 0;
            while (done < piece.bytes.size()) {
                const ssize_t n = ::send(to, piece.bytes.data() + done, piece.bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            if (done < piece.bytes.size()) break;
        }
        ::shutdown(to, SHUT_WR);
    });
    char buffer[65536];
    while (!stop_) {
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(m);
        queue.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n))});
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        ended = true;
        ready.notify_one();
    }
    writer.join();
}

}  // namespace listora::bench
