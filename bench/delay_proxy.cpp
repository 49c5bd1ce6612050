#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <string>

namespace listora::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a loopback socket with Nagle turned off, or -1 when either socket or connect fails,
// closing any socket it made.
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

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds oneWay)
    : targetPort_(targetPort), delay_(oneWay), server_([this](int client) { serve(client); }) {}

void DelayProxy::serve(int client) {
    const int server = Connect(targetPort_);
    if (server < 0) return;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The reverse direction runs on its own thread so both directions flow at once, and it is
    // joined before server is closed.
    std::thread back([this, client, server] { forward(server, client); });
    forward(client, server);
    back.join();
    ::close(server);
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
            // The wait ends with an empty queue only once ended is set, so every queued piece is
            // written before the end is passed on.
            if (queue.empty()) break;
            Piece piece = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // A chunk read at t=0 with a 50 ms delay is sent at t=50 ms; the lock is released
            // first, so the reader keeps stamping meanwhile.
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
    while (!server_.stopping()) {
        pollfd p{from, POLLIN, 0};
        // The 200 ms timeout bounds how long a stop goes unnoticed while the peer is silent.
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
