// The state of a send as the SMTP client sees it: which recipient goes next, the pace the server
// allows, its hourly and daily caps, the tries again after a 4xx, a stop, and what became of each
// recipient. Time comes from a TimeSource, so that the pace, the retries and the caps can be
// tested without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/smtp/outcome.h"
#include "core/smtp/smtp_client.h"
#include "core/smtp/smtp_types.h"
#include "core/text/clock.h"

namespace listora {

// Spaces messages out to at most `rate` a second across all connections (no limit when 0).
class RateLimiter {
public:
    using Steady = std::chrono::steady_clock::time_point;
    RateLimiter(int rate, Steady now) : rate_(rate), next_(now) {}
    // Half the rate from now on; an unlimited one becomes half the rate seen so far.
    void halve(double observedPerSecond);
    // Takes the next slot when it has come; else the time it comes.
    std::optional<Steady> tryAcquire(Steady now);
    int rate() const { return rate_; }

private:
    int rate_;
    Steady next_;
};

// A server's hourly and daily caps over the times messages went through it.
class CapWindows {
public:
    CapWindows(int perHour, int perDay, std::vector<std::int64_t> earlierSends)
        : perHour_(perHour), perDay_(perDay), sends_(std::move(earlierSends)) {}
    void sent(std::int64_t at) { sends_.push_back(at); }
    // The time (seconds since the epoch) one more message may go when `underWay` more count as
    // sent at `now`; 0 when it may go now.
    std::int64_t freeAt(std::int64_t now, std::size_t underWay) const;

private:
    int perHour_, perDay_;
    std::vector<std::int64_t> sends_;
};

// Nothing else to send: the send waits to try addresses again that the server refused for now.
struct RetryWait {
    long long seconds = 0;      // until the first of them is due
    std::size_t addresses = 0;  // how many wait
    SmtpReply reply;            // the latest refusal among them ("450 4.7.1 greylisted")
};
// "Waiting 2 min to try 3 addresses again (450 4.7.1 greylisted)".
std::string RetryWaitText(const RetryWait& wait);

// One server of a send's relay pool: its share of the letters and its own limits.
struct RelaySettings {
    std::string name;
    int weight = 1;
    int rate = 0;  // messages a second, 0: no limit
    int maxPerHour = 0, maxPerDay = 0;
    std::vector<std::int64_t> earlierSends;  // for the caps
};

// How a server of the pool fares in a send.
struct RelayState {
    std::string name;
    int weight = 1;
    std::size_t taken = 0, sent = 0;  // letters handed to it, and those it took
    int open = 0, limit = 0;          // its connections now, and its most
    std::string problem;              // why it was set aside (the last time), empty when never
    long long asideSeconds = 0;       // set aside for this much longer; 0: in use
    std::int64_t cappedUntil = 0;     // its hourly or daily cap was reached until then
};
// "Relay A: 120 sent, share 60 %", "Relay B: 3 sent, share 2 %, set aside for 45 s: the login was
// refused" (the share: of the letters handed to the pool's servers).
std::string RelayStateText(const RelayState& relay, std::size_t allTaken);

struct SendFeedSettings {
    // The server's limits when the send has one server (`relays` empty).
    int rate = 0;  // messages a second, 0: no limit
    int maxPerHour = 0, maxPerDay = 0;
    std::vector<std::int64_t> earlierSends;  // for the caps
    // The relay pool: letters are dealt to the servers in proportion to their weights, each within
    // its own rate and caps. A server that cannot be used is set aside for `backOff` (doubling
    // each time, at most 10 minutes) and its letters go to the others; so is one that says 421
    // three times in a row.
    std::vector<RelaySettings> relays;
    std::chrono::milliseconds backOff = std::chrono::seconds(30);
    // A recipient refused with 4xx is tried again after these waits, within `retryWithin` of the
    // start of the send; on 421, 451 or 454 the rate is halved for the rest of the send.
    std::vector<std::chrono::milliseconds> retryWaits;
    std::chrono::milliseconds retryWithin{0};
};

class SendFeed : public MessageFeed {
public:
    // Builds entry k's message for server `relay` of the pool; throws MailError when it cannot be
    // sent (settled as refused).
    using Build = std::function<OutgoingMessage(std::size_t k, std::size_t relay)>;
    // Entry k's outcome as it happens, stamped with the time source's seconds.
    using Report = std::function<void(std::size_t k, const RecipientOutcome&)>;
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // `entries` recipients, all not tried until settled; `time` must outlive the feed.
    SendFeed(std::size_t entries, SendFeedSettings settings, Build build, const TimeSource& time);
    void onReport(Report report) { report_ = std::move(report); }
    void onProgress(Progress progress) { progress_ = std::move(progress); }
    void onAttempt(std::function<void(std::size_t k, std::size_t relay)> attempt) { attempt_ = std::move(attempt); }
    // With several servers: called when one is set aside or reaches its cap, and every 50 letters.
    void onRelays(std::function<void(const std::vector<RelayState>&)> f) { relaysChanged_ = std::move(f); }
    void onConnections(std::function<void(int, int)> f) { connections_ = std::move(f); }
    // Called when the send comes to wait for its retries alone, and again when that wait changes.
    void onRetryWait(std::function<void(const RetryWait&)> f) { retryWait_ = std::move(f); }
    void stopWith(const std::atomic<bool>* stop) { stop_ = stop; }

    // Before the send: entry k is settled without going (not one address, skipped).
    void settleBefore(std::size_t k, Outcome outcome, std::string reason);
    // The entries still to send, in order; settleBefore comes first.
    void queueTheRest();
    std::size_t toSend() const { return order_.size(); }
    // Every entry still to send refused at once (the server is not set up).
    void refuseAll(const std::string& reason);

    // The feed of the pool's server `relay` (0 to relays - 1); the feed itself is server 0's.
    MessageFeed& relay(std::size_t relay) { return *relayFeeds_[relay]; }
    std::size_t relays() const { return relays_.size(); }
    std::vector<RelayState> relayStates() const;
    int peakConnections() const { return peakOpen_; }

    Take take() override { return take(0); }
    Take take(std::size_t relay);
    bool stillToSend(const OutgoingMessage&) override { return !halt_ && !stopped(); }
    void writing(const OutgoingMessage& m) override;
    bool stopping() override { return stopped(); }
    void done(const OutgoingMessage& message, const MessageResult& result) override;
    bool tryServerLater(const OutgoingMessage& message) override;
    void connectionBroke(const std::string& why) override { connectionBroke(0, why); }
    // A server of several whose connections break three times is set aside like one that cannot
    // be used: each break leaves its letters under way unknown.
    void connectionBroke(std::size_t relay, const std::string& why);
    void connections(int open, int limit) override { connections(0, open, limit); }
    void connections(std::size_t relay, int open, int limit);

    // The send ended (stopped, paused, the server unusable) while addresses waited to be tried
    // again: they stay refused for now, as their last reply (and the journal) says.
    // Returns how many were waiting.
    std::size_t giveUpRetries();
    const std::vector<Outcome>& outcomes() const { return outcomes_; }
    Counts counts() const;
    std::size_t retried() const { return retried_; }
    const std::string& stoppedBecause() const { return stoppedBecause_; }
    std::int64_t pausedUntil() const { return pausedUntil_; }
    // How soon a connection that waits for a message looks again.
    static constexpr std::chrono::milliseconds kPoll{20};

private:
    struct Retry {
        std::size_t k;
        std::chrono::steady_clock::time_point due;
        std::size_t tries;
        SmtpReply reply;  // the refusal it waits after
    };
    struct Relay {
        RelaySettings settings;
        RateLimiter limiter;
        CapWindows caps;
        std::size_t inFlight = 0, taken = 0, sent = 0;
        double credit = 0;  // letters it is owed by its weight (less than 0: it is ahead)
        std::chrono::steady_clock::time_point lastTake{}, asideUntil{};  // its last letter; its back-off
        int setAsides = 0, closings = 0;                                 // times set aside; 421 replies in a row
        int breaks = 0;  // connections broken with letters under way, since set aside
        std::int64_t cappedUntil = 0;
        int open = 0, limit = 0;
        std::string problem;
    };
    class RelayFeed;
    bool usable(const Relay& r, std::chrono::steady_clock::time_point now) const;
    bool anotherUsable(std::size_t relay, std::chrono::steady_clock::time_point now) const;
    // Within its weight's share, or no other server is asking now.
    bool mayTake(std::size_t relay, std::chrono::steady_clock::time_point now) const;
    void setAside(std::size_t relay, const std::string& why, std::chrono::steady_clock::time_point now);
    void relaysChanged() const;
    void reportRetryWait(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due);
    bool stopped() const { return stop_ && stop_->load(); }
    void report(std::size_t k, Outcome outcome, const SmtpReply& reply, std::string text);
    void finish(std::size_t k, Outcome outcome);

    std::vector<Outcome> outcomes_;
    SendFeedSettings settings_;
    Build build_;
    const TimeSource& time_;
    Report report_;
    Progress progress_;
    std::function<void(std::size_t, std::size_t)> attempt_;
    std::function<void(const std::vector<RelayState>&)> relaysChanged_;
    std::function<void(int, int)> connections_;
    std::function<void(const RetryWait&)> retryWait_;
    std::chrono::steady_clock::time_point reportedDue_{};  // the wait last reported
    std::size_t reportedWaiting_ = 0;
    const std::atomic<bool>* stop_ = nullptr;

    std::vector<std::size_t> order_;  // the entries to send, in table order
    std::deque<std::size_t> again_;   // entries a server set aside gave back, before the rest
    std::size_t next_ = 0, done_ = 0, inFlight_ = 0, retried_ = 0;
    std::vector<Retry> retries_;
    std::vector<std::size_t> tries_;
    bool halt_ = false;  // the server cannot be used, or a cap was reached
    std::string stoppedBecause_;
    std::int64_t pausedUntil_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::vector<Relay> relays_;
    std::vector<std::unique_ptr<MessageFeed>> relayFeeds_;
    int peakOpen_ = 0;
};

}  // namespace listora
