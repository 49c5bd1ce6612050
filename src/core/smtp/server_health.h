// How one server of a send is doing, as its connections find it: whether it can be used at all,
// how many letters one connection may have in flight, whether every letter must begin with RSET,
// and what counts as a break. The connections only ask and report; the send's feed hears of each
// break and decides the server's share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/smtp/message_feed.h"
#include "core/smtp/smtp_host.h"

namespace listora {

class ServerHealth {
public:
    ServerHealth(const RSMTPHost& host, MessageFeed& feed) : host_(host), feed_(feed) {}

    // False once the server could not be used (no connection, TLS, login): no new connections.
    bool usable() const { return usable_; }
    void setUnusable() { usable_ = false; }

    // Letters in flight on one connection: the server's window, halved by each break that left
    // letters unknown.
    int window() const { return window_ > 0 ? window_ : std::max(1, host_.window); }

    // The server answered a chunked letter's MAIL with 503: it keeps a refused letter's state, so
    // every letter after the first on a connection begins with RSET.
    bool resetEachLetter() const { return resetEachLetter_; }
    void mustResetEachLetter() { resetEachLetter_ = true; }

    // A connection ended with letters in flight (`lettersLost`), `unknown` of them with their data
    // out; `serverClosing`: the server said 421 and closed, which is its right and no break. A
    // break halves the window when letters became unknown, and the feed hears of it.
    void ended(bool lettersLost, std::size_t unknown, bool serverClosing, const std::string& why) {
        if (!lettersLost || serverClosing) return;
        if (unknown > 0) window_ = std::max(1, window() / 2);
        feed_.connectionBroke(why);
    }

private:
    const RSMTPHost& host_;
    MessageFeed& feed_;
    bool usable_ = true;
    bool resetEachLetter_ = false;
    int window_ = 0;  // 0: not halved yet
};

}  // namespace listora
