// The state of a send as the SMTP client sees it: which recipient goes next, the pace the server
// allows, its hourly and daily caps, the tries again after a 4xx, a stop, and what became of each
// recipient. Time comes from a TimeSource, so that the pace, the retries and the caps can be
// tested without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/mail/outcome.h"
#include "core/mail/smtp_client.h"
#include "core/mail/smtp_types.h"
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

struct SendFeedSettings {
    int rate = 0;  // messages a second, 0: no limit
    int maxPerHour = 0, maxPerDay = 0;
    std::vector<std::int64_t> earlierSends;  // for the caps
    // A recipient refused with 4xx is tried again after these waits, within `retryWithin` of the
    // start of the send; on 421, 451 or 454 the rate is halved for the rest of the send.
    std::vector<std::chrono::milliseconds> retryWaits;
    std::chrono::milliseconds retryWithin{0};
};

class SendFeed : public MessageFeed {
public:
    // Builds entry k's message; throws MailError when it cannot be sent (settled as refused).
    using Build = std::function<OutgoingMessage(std::size_t k)>;
    // Entry k's outcome as it happens, stamped with the time source's seconds.
    using Report = std::function<void(std::size_t k, const RecipientOutcome&)>;
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // `entries` recipients, all not tried until settled; `time` must outlive the feed.
    SendFeed(std::size_t entries, SendFeedSettings settings, Build build, const TimeSource& time);
    void onReport(Report report) { report_ = std::move(report); }
    void onProgress(Progress progress) { progress_ = std::move(progress); }
    void onAttempt(std::function<void(std::size_t k)> attempt) { attempt_ = std::move(attempt); }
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

    Take take() override;
    bool stillToSend(const OutgoingMessage&) override { return !halt_ && !stopped(); }
    void writing(const OutgoingMessage& m) override;
    bool stopping() override { return stopped(); }
    void done(const OutgoingMessage& message, const MessageResult& result) override;
    void connections(int open, int limit) override;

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
    std::function<void(std::size_t)> attempt_;
    std::function<void(int, int)> connections_;
    std::function<void(const RetryWait&)> retryWait_;
    std::chrono::steady_clock::time_point reportedDue_{};  // the wait last reported
    std::size_t reportedWaiting_ = 0;
    const std::atomic<bool>* stop_ = nullptr;

    std::vector<std::size_t> order_;  // the entries to send, in table order
    std::size_t next_ = 0, done_ = 0, inFlight_ = 0, retried_ = 0;
    std::vector<Retry> retries_;
    std::vector<std::size_t> tries_;
    bool halt_ = false;  // the server cannot be used, or a cap was reached
    std::string stoppedBecause_;
    std::int64_t pausedUntil_ = 0;
    std::chrono::steady_clock::time_point started_;
    RateLimiter limiter_;
    CapWindows caps_;
};

}  // namespace listora
