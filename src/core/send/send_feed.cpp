/*
 * Hands a send's recipients one at a time to the connections of one or more relay servers, and
 * settles each result. Each relay has a RelayFeed that forwards its connections' calls into
 * SendFeed with its index. take() picks a recipient from the immediate re-queue, then the ordered
 * queue, then due retries, and checks the relay's back-off, hourly and daily caps, weighted share
 * and rate before building the message. done() records sends for the caps, schedules or re-routes
 * temporary failures, sets aside misbehaving relays, and halts the send when no relay can be used.
 * Results leave through the report, progress and attempt callbacks.
 */
#include "core/send/send_feed.h"

#include <algorithm>

#include "core/smtp/smtp_types.h"
#include "core/text/pace.h"

namespace listora {

// With no rate set, the observed rate is halved instead, e.g. 10.5 per second gives 5; the result
// is never below 1 per second.
void RateLimiter::halve(double observedPerSecond) {
    const double base = rate_ > 0 ? rate_ : observedPerSecond;
    rate_ = std::max(1, static_cast<int>(base / 2));
}

// Returns the time to wait until, or nothing when a letter may go now; a rate of 0 or less means
// no limit. Unused slots in the past are not saved up: next_ catches up to now, then moves by
// 1000000/rate microseconds, e.g. 250 ms at a rate of 4.
std::optional<RateLimiter::Steady> RateLimiter::tryAcquire(Steady now) {
    if (rate_ <= 0) return std::nullopt;
    if (next_ < now) next_ = now;
    if (next_ > now) return next_;
    next_ += std::chrono::microseconds(1000000 / rate_);
    return std::nullopt;
}

// Returns 0 when neither cap is reached, otherwise the later of the two seconds at which each cap
// has room again.
std::int64_t CapWindows::freeAt(std::int64_t now, std::size_t underWay) const {
    std::int64_t until = 0;
    for (const auto& [cap, window] : {std::pair<int, std::int64_t>{perHour_, 3600}, {perDay_, 86400}}) {
        if (cap <= 0) continue;
        // Messages under way count as sent now.
        std::vector<std::int64_t> inWindow(underWay, now);
        for (std::int64_t s : sends_)
            if (s > now - window) inWindow.push_back(s);
        if (static_cast<std::int64_t>(inWindow.size()) < cap) continue;
        // E.g. a cap of 3 per hour, sends at now-3000 and now-2000, and one under way: three
        // count, and entry size-cap of the sorted list, now-3000, frees at now+600.
        std::sort(inWindow.begin(), inWindow.end());
        // Free again when the oldest message that still counts leaves the window.
        until = std::max(until, inWindow[inWindow.size() - static_cast<std::size_t>(cap)] + window);
    }
    return until;
}

// The bracketed reply is added only when a reply code was kept, with its enhanced code and text
// when present.
std::string RetryWaitText(const RetryWait& wait) {
    std::string s = "Waiting " + WaitText(wait.seconds) + " to try " + std::to_string(wait.addresses) +
                    (wait.addresses == 1 ? " address" : " addresses") + " again";
    if (wait.reply.code > 0) {
        s += " (" + std::to_string(wait.reply.code);
        if (!wait.reply.enhanced.empty()) s += " " + wait.reply.enhanced;
        if (!wait.reply.text.empty()) s += " " + wait.reply.text;
        s += ")";
    }
    return s;
}

// The share is of letters taken, in whole percent rounded down, e.g. 30 of 90 gives 33 %. A
// set-aside wait is shown before a cap, and the last problem only when neither applies.
std::string RelayStateText(const RelayState& r, std::size_t allTaken) {
    std::string s = r.name + ": " + std::to_string(r.sent) + " sent";
    if (allTaken > 0) s += ", share " + std::to_string(r.taken * 100 / allTaken) + " %";
    if (r.asideSeconds > 0)
        s += ", set aside for " + WaitText(r.asideSeconds) + ": " + r.problem;
    else if (r.cappedUntil > 0)
        s += ", at its cap";
    else if (!r.problem.empty())
        s += ", last problem: " + r.problem;
    return s;
}

// What one server's connections see of the send: the feed, taking and reporting for that server.
class SendFeed::RelayFeed : public MessageFeed {
public:
    // Adds the relay's index to take, connections and broken-connection calls, and forwards every
    // other call unchanged.
    RelayFeed(SendFeed& feed, std::size_t relay) : feed_(feed), relay_(relay) {}
    Take take() override { return feed_.take(relay_); }
    bool stillToSend(const OutgoingMessage& m) override { return feed_.stillToSend(m); }
    void writing(const OutgoingMessage& m) override { feed_.writing(m); }
    bool stopping() override { return feed_.stopping(); }
    void done(const OutgoingMessage& m, const MessageResult& r) override { feed_.done(m, r); }
    bool tryServerLater(const OutgoingMessage& m) override { return feed_.tryServerLater(m); }
    void connections(int open, int limit) override { feed_.connections(relay_, open, limit); }
    void connectionBroke(const std::string& why) override { feed_.connectionBroke(relay_, why); }

private:
    SendFeed& feed_;
    std::size_t relay_;
};

// Every recipient starts as NotTried with zero tries. With no relays given, the top-level rate,
// caps and earlier sends make a single one.
SendFeed::SendFeed(std::size_t entries, SendFeedSettings settings, Build build, const TimeSource& time)
    : outcomes_(entries, Outcome::NotTried),
      settings_(std::move(settings)),
      build_(std::move(build)),
      time_(time),
      tries_(entries, 0),
      started_(time.steady()) {
    if (settings_.relays.empty()) {
        RelaySettings one;
        one.rate = settings_.rate;
        one.maxPerHour = settings_.maxPerHour;
        one.maxPerDay = settings_.maxPerDay;
        one.earlierSends = settings_.earlierSends;
        settings_.relays.push_back(std::move(one));
    }
    for (std::size_t i = 0; i < settings_.relays.size(); ++i) {
        const RelaySettings& r = settings_.relays[i];
        relays_.push_back(
            Relay{r, RateLimiter(r.rate, started_), CapWindows(r.maxPerHour, r.maxPerDay, r.earlierSends)});
        // A weight below 1 counts as 1, so every server takes part in the credit sums.
        relays_.back().settings.weight = std::max(1, r.weight);
        relayFeeds_.push_back(std::make_unique<RelayFeed>(*this, i));
    }
}

// The set-aside time is on the steady clock, and the cap's end is in wall-clock seconds.
bool SendFeed::usable(const Relay& r, std::chrono::steady_clock::time_point now) const {
    return r.asideUntil <= now && r.cappedUntil <= time_.seconds();
}

bool SendFeed::anotherUsable(std::size_t relay, std::chrono::steady_clock::time_point now) const {
    for (std::size_t i = 0; i < relays_.size(); ++i)
        if (i != relay && usable(relays_[i], now)) return true;
    return false;
}

bool SendFeed::mayTake(std::size_t relay, std::chrono::steady_clock::time_point now) const {
    // With one server there is no share to keep.
    if (relays_.size() < 2) return true;
    constexpr double kAhead = 8;  // letters a server may run ahead of its share
    if (relays_[relay].credit > -kAhead) return true;
    // Ahead of its share: it goes on only while no other usable server is taking letters (one
    // held back by its rate or a slow reply does not hold the others back).
    for (std::size_t i = 0; i < relays_.size(); ++i)
        if (i != relay && usable(relays_[i], now) && now - relays_[i].lastTake < std::chrono::milliseconds(200))
            return false;
    return true;
}

// The wait doubles with each setting aside and is capped at 10 minutes, e.g. a back-off of 5 s
// gives 5 s, 10 s, 20 s, and so on. The counts of breaks and closings start again.
void SendFeed::setAside(std::size_t relay, const std::string& why, std::chrono::steady_clock::time_point now) {
    Relay& r = relays_[relay];
    if (r.asideUntil > now) return;  // already: the connections that were under way report it too
    const auto wait = std::min<std::chrono::milliseconds>(settings_.backOff * (1LL << std::min(r.setAsides, 10)),
                                                          std::chrono::minutes(10));
    ++r.setAsides;
    r.closings = 0;
    r.breaks = 0;
    r.asideUntil = now + wait;
    r.problem = why;
    relaysChanged();
}

// Listeners hear of relay changes only for pools of two or more servers.
void SendFeed::relaysChanged() const {
    if (relaysChanged_ && relays_.size() > 1) relaysChanged_(relayStates());
}

std::vector<RelayState> SendFeed::relayStates() const {
    const auto now = time_.steady();
    std::vector<RelayState> out;
    for (const Relay& r : relays_) {
        RelayState st;
        st.name = r.settings.name;
        st.weight = r.settings.weight;
        st.taken = r.taken;
        st.sent = r.sent;
        st.open = r.open;
        st.limit = r.limit;
        st.problem = r.problem;
        // Rounded up to whole seconds, so 0.2 s left shows as 1.
        if (r.asideUntil > now) st.asideSeconds = std::chrono::ceil<std::chrono::seconds>(r.asideUntil - now).count();
        st.cappedUntil = r.cappedUntil > time_.seconds() ? r.cappedUntil : 0;
        out.push_back(std::move(st));
    }
    return out;
}

void SendFeed::report(std::size_t k, Outcome outcome, const SmtpReply& reply, std::string text) {
    if (report_) report_(k, {outcome, reply.code, reply.enhanced, std::move(text), time_.seconds()});
}

// Progress counts against the recipients queued for this run, not against all entries.
void SendFeed::finish(std::size_t k, Outcome outcome) {
    outcomes_[k] = outcome;
    ++done_;
    if (progress_) progress_(done_, order_.size());
    relaysChanged();  // each server's count keeps up with the whole
}

// Records and reports an outcome without counting it as done or telling progress.
void SendFeed::settleBefore(std::size_t k, Outcome outcome, std::string reason) {
    outcomes_[k] = outcome;
    report(k, outcome, {}, std::move(reason));
}

// Rebuilds the run's queue, in index order, from the recipients still NotTried; ones given another
// outcome by settleBefore stay out.
void SendFeed::queueTheRest() {
    order_.clear();
    for (std::size_t k = 0; k < outcomes_.size(); ++k)
        if (outcomes_[k] == Outcome::NotTried) order_.push_back(k);
}

// Settles every queued recipient as refused with one reason, and moves next_ to the end so take
// finds nothing more in the queue.
void SendFeed::refuseAll(const std::string& reason) {
    for (std::size_t k : order_) {
        report(k, Outcome::Permanent, {}, reason);
        finish(k, Outcome::Permanent);
    }
    next_ = order_.size();
}

// Retries still waiting end as temporary failures; returns how many there were.
std::size_t SendFeed::giveUpRetries() {
    const std::size_t waiting = retries_.size();
    for (const Retry& r : retries_) finish(r.k, Outcome::Temporary);
    retries_.clear();
    return waiting;
}

// The candidate is only chosen here and leaves its source after the checks below pass, so a
// recipient held back by a set-aside, cap or rate stays in place for the next call.
MessageFeed::Take SendFeed::take(std::size_t relay) {
    Take t;
    if (halt_ || stopped()) return t;  // End
    const auto now = time_.steady();
    Relay& me = relays_[relay];
    std::size_t k = 0;
    bool found = false;
    if (!again_.empty()) {
        k = again_.front();
        found = true;
    } else if (next_ < order_.size()) {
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
        // Ends only when no retry waits and nothing is in flight, since a message under way may
        // still turn into a retry.
        if (retries_.empty() && inFlight_ == 0) return t;  // End: all is settled
        // The wait is reported only when retries are all that is left.
        if (next_ >= order_.size() && inFlight_ == 0 && !retries_.empty()) {
            const auto soonest = std::min_element(retries_.begin(), retries_.end(),
                                                  [](const Retry& a, const Retry& b) { return a.due < b.due; });
            reportRetryWait(now, soonest->due);
        }
        t.kind = Take::Kind::Wait;  // a message under way may still come back
        t.until = now + kPoll;
        return t;
    }
    if (me.asideUntil > now) {
        // Set aside: its connections look again now and then, while the others send.
        t.kind = Take::Kind::Wait;
        t.until = std::min(me.asideUntil, now + std::chrono::milliseconds(250));
        return t;
    }
    // Letters under way on this server count against its caps, e.g. a cap of 100 per hour with 98
    // sent and 2 in flight is already full.
    const std::int64_t until = me.caps.freeAt(time_.seconds(), me.inFlight);
    if (until > 0) {
        const bool changed = me.cappedUntil != until;
        me.cappedUntil = until;
        if (!anotherUsable(relay, now)) {
            // Every server is at its cap (or set aside): the send pauses until the first is free.
            halt_ = true;
            // The pause lasts until the earliest cap end among the capped servers, and never
            // shortens a pause already set.
            std::int64_t first = until;
            for (const Relay& r : relays_)
                if (r.cappedUntil > time_.seconds()) first = std::min(first, r.cappedUntil);
            pausedUntil_ = std::max(pausedUntil_, first);
            return t;  // k stays not tried
        }
        if (changed) relaysChanged();
        t.kind = Take::Kind::Wait;
        t.until = now + std::chrono::seconds(1);
        return t;
    }
    // Not capped now, so the mark is cleared and relayStates shows the server free.
    me.cappedUntil = 0;
    if (!mayTake(relay, now)) {
        t.kind = Take::Kind::Wait;
        t.until = now + std::chrono::milliseconds(5);
        return t;
    }
    if (const std::optional<RateLimiter::Steady> slot = me.limiter.tryAcquire(now)) {
        t.kind = Take::Kind::Wait;
        t.until = std::min(*slot, now + kPoll);
        return t;
    }
    // The checks passed, so k leaves whichever source it came from; a retry brings back its count
    // of tries.
    if (!again_.empty() && again_.front() == k) {
        again_.pop_front();
    } else if (next_ < order_.size() && order_[next_] == k) {
        ++next_;
    } else {
        auto it = std::find_if(retries_.begin(), retries_.end(), [&](const Retry& x) { return x.k == k; });
        tries_[k] = it->tries;
        retries_.erase(it);
        ++retried_;
    }
    try {
        // A letter that cannot be built is refused and counts as done. The Wait until now makes
        // the connection ask again at once.
        t.message = build_(k, relay);
    } catch (const MailError& e) {
        report(k, Outcome::Permanent, {}, e.what());
        finish(k, Outcome::Permanent);
        t.kind = Take::Kind::Wait;
        t.until = now;
        return t;
    }
    t.message.server = relay;
    t.kind = Take::Kind::Message;
    me.lastTake = now;
    ++inFlight_;
    ++me.inFlight;
    ++me.taken;
    // E.g. two usable servers of weights 1 and 3: each take adds 0.25 and 0.75 to their credits
    // and the taker pays 1, so of four letters the first takes about one. Credits are clamped to
    // ±64 before the taker pays.
    if (relays_.size() > 1) {
        // Each letter is owed to the usable servers by their weights and paid by the one taking it.
        double weights = 0;
        for (const Relay& r : relays_)
            if (usable(r, now)) weights += r.settings.weight;
        for (Relay& r : relays_) {
            if (usable(r, now) && weights > 0) r.credit += r.settings.weight / weights;
            r.credit = std::clamp(r.credit, -64.0, 64.0);
        }
        me.credit -= 1;
    }
    return t;
}

void SendFeed::reportRetryWait(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due) {
    // Reported only when the soonest due time or the number waiting changed since the last report.
    // The reply shown is that of the retry due last.
    if (!retryWait_ || (due == reportedDue_ && retries_.size() == reportedWaiting_)) return;
    reportedDue_ = due;
    reportedWaiting_ = retries_.size();
    RetryWait w;
    w.seconds = std::chrono::ceil<std::chrono::seconds>(due - now).count();
    w.addresses = retries_.size();
    w.reply = std::max_element(retries_.begin(), retries_.end(), [](const Retry& a, const Retry& b) {
                  return a.due < b.due;
              })->reply;
    retryWait_(w);
}

void SendFeed::writing(const OutgoingMessage& m) {
    if (attempt_) attempt_(m.id, m.server);
}

// The totals sum every server's open connections and limits, and the peak kept is of that sum,
// e.g. 3 and 2 open at once count as 5.
void SendFeed::connections(std::size_t relay, int open, int limit) {
    relays_[relay].open = open;
    relays_[relay].limit = limit;
    int allOpen = 0, allLimit = 0;
    for (const Relay& r : relays_) {
        allOpen += r.open;
        allLimit += r.limit;
    }
    peakOpen_ = std::max(peakOpen_, allOpen);
    if (connections_) connections_(allOpen, allLimit);
}

void SendFeed::connectionBroke(std::size_t relay, const std::string& why) {
    const auto now = time_.steady();
    Relay& r = relays_[relay];
    // Only a server with another usable one is set aside after three breaks; setAside starts the
    // count over.
    if (++r.breaks >= 3 && anotherUsable(relay, now))
        setAside(relay, "its connection broke three times (the last: " + why + ")", now);
}

bool SendFeed::tryServerLater(const OutgoingMessage& m) {
    // A message whose server is set aside is handed back for later, unless the whole send is
    // halting.
    return !halt_ && relays_[m.server].asideUntil > time_.steady();
}

// Settles one finished message. A stop before the message began returns with no report, leaving
// the recipient not tried.
void SendFeed::done(const OutgoingMessage& m, const MessageResult& result) {
    const std::size_t k = m.id;
    const auto now = time_.steady();
    Relay& relay = relays_[m.server];
    --inFlight_;
    --relay.inFlight;
    // One address per message: its recipient's result is the message's.
    const RecipientResult o = result.recipients.empty() ? RecipientResult{} : result.recipients.front();
    const SmtpReply& reply = o.reply;
    if (!result.serverUnusable && o.kind == Outcome::NotTried) return;  // stopped before it began
    if (result.serverUnusable) {
        // If the server is already set aside, or another can take over, the letter is queued for
        // the next take by any server, and this server's taken count is undone.
        if (!halt_ && (relay.asideUntil > now || anotherUsable(m.server, now))) {
            // One server of several: set aside for a while, and its letter goes to another.
            setAside(m.server, o.reason, now);
            again_.push_back(k);
            --relay.taken;
            return;
        }
        // Nothing went; the rest waits for a resume.
        report(k, Outcome::NotTried, reply, o.reason);
        if (!halt_) {
            stoppedBecause_ = o.reason;
            if (relays_.size() > 1) {
                relay.problem = o.reason;
                stoppedBecause_ = "no server of the pool could be used:";
                for (const Relay& r : relays_)
                    stoppedBecause_ +=
                        " " + r.settings.name + ": " + (r.problem.empty() ? "at its cap" : r.problem) + ";";
                stoppedBecause_.pop_back();
            }
        }
        halt_ = true;
        return;
    }
    switch (o.kind) {
        case Outcome::Sent:
            // Only sent letters count against the caps, and a success ends the run of closings.
            relay.caps.sent(time_.seconds());
            relay.closings = 0;
            ++relay.sent;
            report(k, Outcome::Sent, reply, reply.text);
            finish(k, Outcome::Sent);
            break;
        case Outcome::Temporary: {
            // "Slow down": every connection to that server sends at half the rate from now on.
            if (reply.code == 421 || reply.code == 451 || reply.code == 454) {
                // The observed rate counts this letter, e.g. 99 done in 20 s gives 5 per second,
                // halved to 2 when no rate was set.
                const double seconds = std::chrono::duration<double>(now - started_).count();
                relay.limiter.halve(static_cast<double>(done_ + 1) / std::max(seconds, 0.001));
            }
            // A server of several that keeps closing on its letters is set aside for a while.
            if (reply.code == 421 && ++relay.closings >= 3 && anotherUsable(m.server, now))
                setAside(m.server, "it closed the connection three times in a row (" + o.reason + ")", now);
            report(k, Outcome::Temporary, reply, o.reason);
            // n is the number of tries made so far; retryWaits[n] is the next wait, and the size
            // of retryWaits is the most retries.
            const std::size_t n = tries_[k];
            // A retry on another server uses up one try but needs no wait.
            if (reply.code == 421 && anotherUsable(m.server, now) && n < settings_.retryWaits.size()) {
                // The server closes; another of the pool takes the letter at once.
                tries_[k] = n + 1;
                ++retried_;
                again_.push_back(k);
                break;
            }
            // A retry is kept only if it comes due within retryWithin of the start. E.g. with
            // waits of 60 s and 300 s and a limit of 600 s, a failure at 400 s retries at 460 s,
            // and a second failure, due at 760 s, ends as temporary.
            if (n < settings_.retryWaits.size() && now + settings_.retryWaits[n] - started_ <= settings_.retryWithin) {
                retries_.push_back({k, now + settings_.retryWaits[n], n + 1, reply});
            } else {
                finish(k, Outcome::Temporary);
            }
            break;
        }
        // Unknown results are settled at once and never retried.
        case Outcome::Unknown:
            report(k, Outcome::Unknown, reply, o.reason);
            finish(k, Outcome::Unknown);
            break;
        // Every other kind is reported and settled as refused.
        default:
            report(k, Outcome::Permanent, reply, o.reason);
            finish(k, Outcome::Permanent);
            break;
    }
}

// Tallies every recipient's outcome, the not-tried ones included.
Counts SendFeed::counts() const {
    Counts c;
    for (Outcome o : outcomes_) c.add(o);
    return c;
}

}  // namespace listora
