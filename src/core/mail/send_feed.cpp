/*
 * Paces a run of messages, one address per message, and settles each entry's outcome. RateLimiter
 * spaces sends at a rate that can be halved, CapWindows keeps hourly and daily caps over past and
 * in-flight sends, and RetryWaitText words a pause. SendFeed is the MessageFeed the SMTP client
 * pulls from. take hands out queued entries first and due retries next, but halts on a full cap,
 * waits on the rate and builds each message. done settles each result: sends count toward the
 * caps, slow-down replies halve the rate and temporary failures are queued again while retry waits
 * remain. outcomes_, order_, next_, retries_ and inFlight_ are shared between the two calls.
 */
#include "core/mail/send_feed.h"

#include <algorithm>

#include "core/mail/smtp_types.h"
#include "core/text/pace.h"

namespace listora {

void RateLimiter::halve(double observedPerSecond) {
    const double base = rate_ > 0 ? rate_ : observedPerSecond;
    // Without a set rate, the observed rate is halved instead. The result is at least 1 per
    // second: a rate of 10 gives 5, 1 stays 1, and 7.6 observed gives 3.
    rate_ = std::max(1, static_cast<int>(base / 2));
}

std::optional<RateLimiter::Steady> RateLimiter::tryAcquire(Steady now) {
    // A rate of zero or less means no limit.
    if (rate_ <= 0) return std::nullopt;
    // A slot in the past moves up to now, so idle time builds no burst. A slot still ahead is
    // returned as the time to wait. Otherwise it is taken and the next one set 1000000 / rate
    // microseconds later, for example 250 ms at 4 per second.
    if (next_ < now) next_ = now;
    if (next_ > now) return next_;
    next_ += std::chrono::microseconds(1000000 / rate_);
    return std::nullopt;
}

std::int64_t CapWindows::freeAt(std::int64_t now, std::size_t underWay) const {
    std::int64_t until = 0;
    // Each pair is a cap and its window in seconds. A cap of zero or less is off.
    for (const auto& [cap, window] : {std::pair<int, std::int64_t>{perHour_, 3600}, {perDay_, 86400}}) {
        if (cap <= 0) continue;
        // Messages under way count as sent now.
        std::vector<std::int64_t> inWindow(underWay, now);
        for (std::int64_t s : sends_)
            if (s > now - window) inWindow.push_back(s);
        if (static_cast<std::int64_t>(inWindow.size()) < cap) continue;
        std::sort(inWindow.begin(), inWindow.end());
        // Free again when the oldest message that still counts leaves the window.
        until = std::max(until, inWindow[inWindow.size() - static_cast<std::size_t>(cap)] + window);
    }
    return until;
}

std::string RetryWaitText(const RetryWait& wait) {
    std::string s = "Waiting " + WaitText(wait.seconds) + " to try " + std::to_string(wait.addresses) +
                    (wait.addresses == 1 ? " address" : " addresses") + " again";
    // The reply part is added only when a reply with a code was kept.
    if (wait.reply.code > 0) {
        s += " (" + std::to_string(wait.reply.code);
        if (!wait.reply.enhanced.empty()) s += " " + wait.reply.enhanced;
        if (!wait.reply.text.empty()) s += " " + wait.reply.text;
        s += ")";
    }
    return s;
}

// Every entry starts NotTried with zero tries, and the rate limiter and the retryWithin limit both
// count from construction.
SendFeed::SendFeed(std::size_t entries, SendFeedSettings settings, Build build, const TimeSource& time)
    : outcomes_(entries, Outcome::NotTried),
      settings_(std::move(settings)),
      build_(std::move(build)),
      time_(time),
      tries_(entries, 0),
      started_(time.steady()),
      limiter_(settings_.rate, started_),
      caps_(settings_.maxPerHour, settings_.maxPerDay, settings_.earlierSends) {}

void SendFeed::report(std::size_t k, Outcome outcome, const SmtpReply& reply, std::string text) {
    if (report_) report_(k, {outcome, reply.code, reply.enhanced, std::move(text), time_.seconds()});
}

// finish counts an entry as done and reports progress against the queued entries. settleBefore
// records an outcome without counting it, for entries settled before the run.
void SendFeed::finish(std::size_t k, Outcome outcome) {
    outcomes_[k] = outcome;
    ++done_;
    if (progress_) progress_(done_, order_.size());
}

void SendFeed::settleBefore(std::size_t k, Outcome outcome, std::string reason) {
    outcomes_[k] = outcome;
    report(k, outcome, {}, std::move(reason));
}

void SendFeed::queueTheRest() {
    order_.clear();
    // The queue is rebuilt from the entries still NotTried, in index order.
    for (std::size_t k = 0; k < outcomes_.size(); ++k)
        if (outcomes_[k] == Outcome::NotTried) order_.push_back(k);
}

void SendFeed::refuseAll(const std::string& reason) {
    for (std::size_t k : order_) {
        report(k, Outcome::Permanent, {}, reason);
        finish(k, Outcome::Permanent);
    }
    // Moving next_ to the end keeps take from handing out any of the refused entries.
    next_ = order_.size();
}

std::size_t SendFeed::giveUpRetries() {
    const std::size_t waiting = retries_.size();
    // The waiting retries are settled as Temporary, and the function returns how many there were.
    for (const Retry& r : retries_) finish(r.k, Outcome::Temporary);
    retries_.clear();
    return waiting;
}

MessageFeed::Take SendFeed::take() {
    Take t;
    if (halt_ || stopped()) return t;  // End
    const auto now = time_.steady();
    std::size_t k = 0;
    bool found = false;
    // Fresh entries go before retries. A retry is taken only once its due time has passed.
    if (next_ < order_.size()) {
        k = order_[next_];
        found = true;
    } else if (!retries_.empty()) {
        auto soonest = std::min_element(retries_.begin(), retries_.end(),
                                        [](const Retry& a, const Retry& b) { return a.due < b.due; });
        if (soonest->due <= now) {
            k = soonest->k;
            found = true;
        }
    }
    if (!found) {
        if (retries_.empty() && inFlight_ == 0) return t;  // End: all is settled
        // The retry pause is worded only when nothing fresh remains and nothing is in flight, that
        // is, when the run is truly idle until a retry falls due.
        if (next_ >= order_.size() && inFlight_ == 0 && !retries_.empty()) {
            const auto soonest = std::min_element(retries_.begin(), retries_.end(),
                                                  [](const Retry& a, const Retry& b) { return a.due < b.due; });
            reportRetryWait(now, soonest->due);
        }
        // This polls again after kPoll, because a message in flight may come back needing a retry.
        t.kind = Take::Kind::Wait;  // a message under way may still come back
        t.until = now + kPoll;
        return t;
    }
    // In-flight messages count as sent now. A full cap halts the feed and keeps the latest
    // reopening time, and the entry is not consumed.
    const std::int64_t until = caps_.freeAt(time_.seconds(), inFlight_);
    if (until > 0) {
        halt_ = true;
        pausedUntil_ = std::max(pausedUntil_, until);
        return t;  // k stays not tried
    }
    if (const std::optional<RateLimiter::Steady> slot = limiter_.tryAcquire(now)) {
        t.kind = Take::Kind::Wait;
        // The wait is capped at kPoll, so the feed is asked again at least that often.
        t.until = std::min(*slot, now + kPoll);
        return t;
    }
    // A fresh entry advances next_. A retry leaves retries_, and its try count moves to tries_ for
    // the next failure.
    if (next_ < order_.size() && order_[next_] == k) {
        ++next_;
    } else {
        auto it = std::find_if(retries_.begin(), retries_.end(), [&](const Retry& x) { return x.k == k; });
        tries_[k] = it->tries;
        retries_.erase(it);
        ++retried_;
    }
    try {
        t.message = build_(k);
    } catch (const MailError& e) {
        report(k, Outcome::Permanent, {}, e.what());
        finish(k, Outcome::Permanent);
        t.kind = Take::Kind::Wait;
        // A build error settles the entry as permanent. Waiting until now makes the client ask
        // again at once for the next one.
        t.until = now;
        return t;
    }
    t.kind = Take::Kind::Message;
    ++inFlight_;
    return t;
}

void SendFeed::reportRetryWait(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due) {
    // The wait is reported only when the soonest due time or the number waiting has changed, so
    // repeated polls do not repeat the message.
    if (!retryWait_ || (due == reportedDue_ && retries_.size() == reportedWaiting_)) return;
    reportedDue_ = due;
    reportedWaiting_ = retries_.size();
    RetryWait w;
    // Seconds are rounded up: 2.1 seconds reads as 3.
    w.seconds = std::chrono::ceil<std::chrono::seconds>(due - now).count();
    w.addresses = retries_.size();
    // The reply shown is the one from the retry due last.
    w.reply = std::max_element(retries_.begin(), retries_.end(), [](const Retry& a, const Retry& b) {
                  return a.due < b.due;
              })->reply;
    retryWait_(w);
}

void SendFeed::writing(const OutgoingMessage& m) {
    if (attempt_) attempt_(m.id);
}

void SendFeed::connections(int open, int limit) {
    if (connections_) connections_(open, limit);
}

void SendFeed::done(const OutgoingMessage& m, const MessageResult& result) {
    const std::size_t k = m.id;
    --inFlight_;
    // One address per message: its recipient's result is the message's.
    const RecipientResult o = result.recipients.empty() ? RecipientResult{} : result.recipients.front();
    const SmtpReply& reply = o.reply;
    // The run stopped before this message began, so nothing is recorded and the entry's outcome
    // stays NotTried.
    if (!result.serverUnusable && o.kind == Outcome::NotTried) return;  // stopped before it began
    if (result.serverUnusable) {
        // Nothing went; the rest waits for a resume.
        report(k, Outcome::NotTried, reply, o.reason);
        // Only the first unusable-server reason is kept as the reason the run stopped.
        if (!halt_) stoppedBecause_ = o.reason;
        halt_ = true;
        return;
    }
    switch (o.kind) {
        case Outcome::Sent:
            caps_.sent(time_.seconds());
            report(k, Outcome::Sent, reply, reply.text);
            finish(k, Outcome::Sent);
            break;
        case Outcome::Temporary: {
            const auto now = time_.steady();
            // "Slow down": every connection sends at half the rate from now on.
            if (reply.code == 421 || reply.code == 451 || reply.code == 454) {
                const double seconds = std::chrono::duration<double>(now - started_).count();
                // The observed rate is (done + 1) / elapsed seconds, with at least 0.001 s
                // elapsed. Example: 99 done in 50 s gives 2 per second, halved to 1. It is used
                // only when no rate was set.
                limiter_.halve(static_cast<double>(done_ + 1) / std::max(seconds, 0.001));
            }
            report(k, Outcome::Temporary, reply, o.reason);
            const std::size_t n = tries_[k];
            // n, the tries so far, indexes retryWaits. A retry is queued only while a wait remains
            // and its due time falls within retryWithin of the start. With waits {60 s, 300 s},
            // the third temporary failure (n = 2) settles as Temporary.
            if (n < settings_.retryWaits.size() && now + settings_.retryWaits[n] - started_ <= settings_.retryWithin) {
                retries_.push_back({k, now + settings_.retryWaits[n], n + 1, reply});
            } else {
                finish(k, Outcome::Temporary);
            }
            break;
        }
        case Outcome::Unknown:
            report(k, Outcome::Unknown, reply, o.reason);
            finish(k, Outcome::Unknown);
            break;
        default:
            report(k, Outcome::Permanent, reply, o.reason);
            finish(k, Outcome::Permanent);
            break;
    }
}

Counts SendFeed::counts() const {
    // The counts are taken from each entry's last recorded outcome, including entries still
    // NotTried.
    Counts c;
    for (Outcome o : outcomes_) c.add(o);
    return c;
}

}  // namespace listora
