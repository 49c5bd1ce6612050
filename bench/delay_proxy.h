// A TCP proxy on 127.0.0.1 that delays every byte by a fixed time in each direction, keeping
// the order: a mail server "far away" for the send benchmark (a one-way delay D gives a round
// trip of 2 D). Each connection is forwarded by a reader that stamps what arrives and a writer
// that sends it when it is due, in each direction; all end when the proxy is destroyed.
#pragma once

#include <chrono>

#include "loopback_server.h"

namespace listora::bench {

class DelayProxy {
public:
    DelayProxy(int targetPort, std::chrono::milliseconds oneWay);
    ~DelayProxy() { server_.stop(); }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;
    int port() const { return server_.port(); }

private:
    void serve(int client);
    void forward(int from, int to);

    int targetPort_;
    std::chrono::milliseconds delay_;
    test::LoopbackServer server_;  // last: it starts serving once the rest is set
};

}  // namespace listora::bench
