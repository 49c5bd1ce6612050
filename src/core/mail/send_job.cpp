#include "mail/send_job.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "mail/personalise.h"
#include "server/site_keys.h"
#include "store/post_unit.h"
#include "text/address.h"
#include "text/string_index.h"

namespace listora {

namespace {

using Clock = std::chrono::steady_clock;

std::string TokenFor(const SendRequest& r, std::string_view email) {
    return r.linkSecret.empty() ? std::string() : UnsubscribeToken(r.linkSecret, r.profileId, email);
}

// Spaces messages out to at most `rate` a second across all connections.
class RateLimiter {
public:
    explicit RateLimiter(int rate) : rate_(rate), next_(Clock::now()) {}
    // Half the rate from now on; an unlimited one becomes half the rate seen so far.
    void halve(double observedPerSecond) {
        std::lock_guard<std::mutex> lock(mutex_);
        const double base = rate_ > 0 ? rate_ : observedPerSecond;
        rate_ = std::max(1, static_cast<int>(base / 2));
    }
    // Waits for the next slot; false when the stop flag ended the wait.
    bool acquire(const std::atomic<bool>* stop) {
        Clock::time_point slot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (rate_ <= 0) return true;
            const Clock::time_point now = Clock::now();
            if (next_ < now) next_ = now;
            slot = next_;
            next_ += std::chrono::microseconds(1000000 / rate_);
        }
        while (Clock::now() < slot) {
            if (stop && stop->load()) return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(slot - Clock::now(),
                                                                  std::chrono::milliseconds(50)));
        }
        return true;
    }

private:
    int rate_;
    std::mutex mutex_;
    Clock::time_point next_;
};

TMailUnit BaseUnit(const SendRequest& r, const std::string& body, const std::string& type) {
    TMailUnit u;
    u.FromAddress = r.message.replyEmail;
    u.FromName = r.message.replyName.empty() ? r.message.replyEmail : r.message.replyName;
    u.Subject = r.message.subject;
    u.Body = body;
    u.ContentType = type;
    return u;
}

}  // namespace

SendCheck CheckSend(SendList list, bool test, std::size_t listSize, std::size_t checkedRows,
                    const SmtpServerList& servers, const CurrentMessage& m) {
    const bool subs = list == SendList::Subscribers;
    if (!test) {
        if (listSize == 0) return {subs ? "msg-Letter08" : "msg-Import06"};
        if (checkedRows == 0) return {subs ? "msg-Letter09" : "msg-Import07"};
    }
    if (servers.empty()) return {"msg-Letter04", SendFollowUp::ServerList};
    if (m.mode.empty()) return {"msg-Letter05", SendFollowUp::PrepareMessage};
    if (m.replyEmail.empty()) return {"msg-Letter01", SendFollowUp::LetterSettings};
    if (m.subject.empty()) return {"msg-Letter02", SendFollowUp::LetterSettings};
    return {};
}

RSMTPHost ChooseServer(const SmtpServerList& servers) {
    const std::ptrdiff_t def = servers.defaultIndex();
    return servers.at(def >= 0 ? static_cast<std::size_t>(def) : 0);
}

std::string SendOutcome::summary() const {
    const std::size_t recipients = sent + failed + skipped + unknown + notTried;
    return "Sent " + std::to_string(sent) + ", refused " + std::to_string(temporary + permanent) + " (" +
           std::to_string(temporary) + " for now), not one address " + std::to_string(notOneAddress) +
           ", skipped " + std::to_string(skipped) + ", unknown " + std::to_string(unknown) + ", not tried " +
           std::to_string(notTried) + " of " + std::to_string(recipients) + ".";
}

SendOutcome RunSend(const SendRequest& r, const SendProgressFn& progress,
                    const std::atomic<bool>* stop) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    const std::size_t total = r.recipients.size();
    enum class State : unsigned char { NotTried, Sent, Temporary, Permanent, NotOneAddress, Skipped, Unknown };
    std::vector<State> states(total, State::NotTried);
    auto placeOf = [&](std::size_t k) { return k < r.places.size() ? r.places[k] : k; };
    auto now = [&]() -> std::int64_t {
        if (r.clock) return r.clock();
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto report = [&](std::size_t k, RecipientOutcome o) {
        if (!r.onOutcome) return;
        o.time = now();
        r.onOutcome(placeOf(k), o);
    };
    // Who gets a message is settled before the first one goes: one address per entry, nobody
    // who left, nobody twice.
    std::vector<std::string> addresses(total), names(total);
    {
        StringIndex skip(r.skip.size(), StringIndex::Case::IgnoreAscii);
        Lines skipTrimmed;
        skipTrimmed.reserve(r.skip.size());
        for (const std::string& a : r.skip) skipTrimmed.push_back(Trim(a));
        for (const std::string& a : skipTrimmed) skip.insert(a);
        StringIndex seen(total, StringIndex::Case::IgnoreAscii);
        std::string scratch;
        for (std::size_t k = 0; k < total; ++k) {
            const std::string_view entry = r.list == SendList::Subscribers
                                               ? PostUnitFieldValue(r.recipients[k], 1, scratch)
                                               : std::string_view(r.recipients[k]);
            OneAddress one = ParseOneAddress(entry);
            if (!one.ok) {
                states[k] = State::NotOneAddress;
                report(k, {OutcomeKind::NotOneAddress, 0, {}, "not one address", 0});
                continue;
            }
            addresses[k] = std::move(one.address);
            names[k] = std::move(one.name);
        }
        for (std::size_t k = 0; k < total; ++k) {
            if (states[k] != State::NotTried) continue;
            if (skip.find(addresses[k]) != StringIndex::kMissing) {
                states[k] = State::Skipped;
                report(k, {OutcomeKind::Skipped, 0, {}, "unsubscribed or suppressed", 0});
            } else if (!seen.insert(addresses[k]).second) {
                states[k] = State::Skipped;
                report(k, {OutcomeKind::Skipped, 0, {}, "repeated address", 0});
            }
        }
    }
    std::vector<std::size_t> order;  // the entries to send, in table order
    order.reserve(total);
    for (std::size_t k = 0; k < total; ++k)
        if (states[k] == State::NotTried) order.push_back(k);
    const std::size_t toSend = order.size();

    // The work the threads share, under one lock.
    struct Retry {
        std::size_t k;
        Clock::time_point due;
        std::size_t tries;
    };
    std::mutex mutex;
    std::size_t next = 0, done = 0, inFlight = 0, retried = 0;
    std::vector<Retry> retries;
    bool halt = false;  // the server cannot be used, or a cap was reached
    std::string stoppedBecause;
    std::int64_t pausedUntil = 0;
    std::vector<std::int64_t> sendTimes = r.earlierSends;  // for the caps
    const Clock::time_point started = Clock::now();
    RateLimiter limiter(r.server.rate);

    // The hourly and daily caps: the time the send may go on, or 0 when it may go now.
    auto capReached = [&](std::int64_t t) -> std::int64_t {
        std::int64_t until = 0;
        for (const auto& [cap, window] : {std::pair<std::int32_t, std::int64_t>{r.server.maxPerHour, 3600},
                                          {r.server.maxPerDay, 86400}}) {
            if (cap <= 0) continue;
            std::vector<std::int64_t> inWindow;
            for (std::int64_t s : sendTimes)
                if (s > t - window) inWindow.push_back(s);
            if (static_cast<std::int64_t>(inWindow.size()) < cap) continue;
            std::sort(inWindow.begin(), inWindow.end());
            // Free again when the oldest message that still counts leaves the window.
            until = std::max(until, inWindow[inWindow.size() - static_cast<std::size_t>(cap)] + window);
        }
        return until;
    };

    auto worker = [&] {
        SmtpTransport transport(r.server, r.transport);
        std::int32_t onConnection = 0;
        while (!(stop && stop->load())) {
            std::size_t k = 0, tries = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (halt) break;
                if (next < toSend) {
                    k = order[next++];
                } else if (!retries.empty()) {
                    auto soonest = std::min_element(retries.begin(), retries.end(),
                                                    [](const Retry& a, const Retry& b) { return a.due < b.due; });
                    if (soonest->due > Clock::now()) {
                        lock.unlock();
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    k = soonest->k;
                    tries = soonest->tries;
                    retries.erase(soonest);
                    ++retried;
                } else if (inFlight > 0) {
                    lock.unlock();  // a message under way may still come back for a retry
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                } else {
                    break;
                }
                const std::int64_t until = capReached(now());
                if (until > 0) {
                    halt = true;
                    pausedUntil = std::max(pausedUntil, until);
                    break;  // k stays not tried
                }
                ++inFlight;
            }
            auto finish = [&](State state) {
                std::lock_guard<std::mutex> lock(mutex);
                --inFlight;
                if (state == State::NotTried) return;
                states[k] = state;
                ++done;
                if (progress) progress(done, toSend);
            };
            if (!limiter.acquire(stop)) {
                finish(State::NotTried);
                break;
            }
            if (r.server.maxPerConnection > 0 && onConnection >= r.server.maxPerConnection) {
                transport.reconnect();
                onConnection = 0;
            }
            const std::string& line = r.recipients[k];
            TMailUnit unit = BaseUnit(r, tmpl.body, tmpl.contentType);
            unit.ToAddress = addresses[k];
            if (r.list == SendList::Subscribers) {
                const RPostUnit record = TextToPostUnit(line);
                unit.ToName = record.name.empty() ? names[k] : record.name;
                const std::string token = TokenFor(r, record.email);
                unit.Body = Personalise(std::move(unit.Body), r.structure, record, tmpl.contentType == "text/html");
                unit.Body = ReplaceAll(std::move(unit.Body), kUnsubscribeTokenTag, token);
                if (r.message.listUnsubscribe)
                    unit.ListUnsubscribe = UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, record.email, token);
            } else {
                unit.ToName = names[k].empty() ? addresses[k] : names[k];
            }
            if (Trim(r.server.host).empty()) {
                report(k, {OutcomeKind::Permanent, 0, {}, "the SMTP server has no host", 0});
                finish(State::Permanent);
                continue;
            }
            if (r.onAttempt) r.onAttempt(placeOf(k));
            try {
                const SmtpReply reply = transport.send(unit);
                ++onConnection;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    sendTimes.push_back(now());
                }
                report(k, {OutcomeKind::Sent, reply.code, reply.enhanced, reply.text, 0});
                finish(State::Sent);
            } catch (const MailError& e) {
                const SmtpReply& reply = e.reply();
                switch (e.kind()) {
                    case MailError::Kind::Fatal: {
                        // Nothing went; the rest waits for a resume.
                        report(k, {OutcomeKind::NotTried, reply.code, reply.enhanced, e.what(), 0});
                        std::lock_guard<std::mutex> lock(mutex);
                        if (!halt) stoppedBecause = e.what();
                        halt = true;
                        --inFlight;
                        break;
                    }
                    case MailError::Kind::Temporary: {
                        // "Slow down": every connection sends at half the rate from now on.
                        if (reply.code == 421 || reply.code == 451 || reply.code == 454) {
                            std::lock_guard<std::mutex> lock(mutex);
                            const double seconds =
                                std::chrono::duration<double>(Clock::now() - started).count();
                            limiter.halve(static_cast<double>(done + 1) / std::max(seconds, 0.001));
                        }
                        report(k, {OutcomeKind::Temporary, reply.code, reply.enhanced, e.what(), 0});
                        const Clock::time_point due =
                            tries < r.retryWaits.size() ? Clock::now() + r.retryWaits[tries] : Clock::time_point::max();
                        if (due != Clock::time_point::max() && due - started <= r.retryWithin) {
                            std::lock_guard<std::mutex> lock(mutex);
                            retries.push_back({k, due, tries + 1});
                            --inFlight;
                        } else {
                            finish(State::Temporary);
                        }
                        break;
                    }
                    case MailError::Kind::Unknown:
                        report(k, {OutcomeKind::Unknown, reply.code, reply.enhanced, e.what(), 0});
                        finish(State::Unknown);
                        break;
                    case MailError::Kind::Permanent:
                        report(k, {OutcomeKind::Permanent, reply.code, reply.enhanced, e.what(), 0});
                        finish(State::Permanent);
                        break;
                }
            }
        }
    };
    const int connections = std::max(1, std::min<int>(r.server.connections, 8));
    if (connections == 1 || toSend <= 1) {
        if (toSend > 0) worker();
    } else {
        std::vector<std::thread> threads;
        for (int i = 0; i < connections && static_cast<std::size_t>(i) < toSend; ++i)
            threads.emplace_back(worker);
        for (std::thread& t : threads) t.join();
    }

    SendOutcome out;
    out.stoppedBecause = stoppedBecause;
    out.pausedUntil = pausedUntil;
    out.retried = retried;
    std::string scratch;
    for (std::size_t k = 0; k < total; ++k) {
        switch (states[k]) {
            case State::Sent: ++out.sent; break;
            case State::NotTried: ++out.notTried; break;
            case State::Skipped: ++out.skipped; break;
            case State::Unknown: ++out.unknown; break;
            case State::NotOneAddress:
            case State::Temporary:
            case State::Permanent: {
                if (states[k] == State::NotOneAddress) ++out.notOneAddress;
                if (states[k] == State::Temporary) ++out.temporary;
                if (states[k] == State::Permanent) ++out.permanent;
                ++out.failed;
                const std::string& line = r.recipients[k];
                out.failures.emplace_back(r.list == SendList::Subscribers
                                              ? PostUnitFieldValue(line, 1, scratch)
                                              : std::string_view(line));
                break;
            }
        }
    }
    return out;
}

std::string RunTestSend(const SendRequest& r, const std::string& to, const RPostUnit& sample) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    TMailUnit unit = BaseUnit(r, tmpl.body, tmpl.contentType);
    unit.ToAddress = unit.ToName = to;
    if (r.list == SendList::Subscribers) {
        unit.Body = Personalise(std::move(unit.Body), r.structure, sample, tmpl.contentType == "text/html");
        unit.Body = ReplaceAll(std::move(unit.Body), kUnsubscribeTokenTag, TokenFor(r, sample.email));
    }
    try {
        if (!SendMail(r.server, unit, r.transport)) return "the SMTP server has no host";
    } catch (const MailError& e) {
        return e.what();
    }
    return {};
}

}  // namespace listora
