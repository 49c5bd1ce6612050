/*
 * Runs a send of the current message and a one-off test send, and checks beforehand whether a send
 * may start. RunSend first settles who gets a message: each entry must parse to exactly one
 * address, and any address on the skip list or already taken by an earlier entry is skipped. The
 * rest go, in table order, through a local MessageFeed whose callbacks are lambdas sharing
 * RunSend's local state: take hands out entries while respecting the caps and the rate, and done
 * settles each one or schedules a retry. RunSmtpClient drives those callbacks, and when it returns
 * RunSend tallies every entry's final state into a SendOutcome.
 */
#include "mail/send_job.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "mail/message_tags.h"
#include "mail/personalise.h"
#include "mail/smtp_client.h"
#include "store/site_keys.h"
#include "store/post_unit.h"
#include "text/address.h"
#include "text/string_index.h"

namespace listora {

namespace {

using Clock = std::chrono::steady_clock;

// With no link secret the token is empty; otherwise it is derived from the secret, the profile and
// the given address.
std::string TokenFor(const SendRequest& r, std::string_view email) {
    return r.linkSecret.empty() ? std::string() : UnsubscribeToken(r.linkSecret, r.profileId, email);
}

// The recipient's token and whole unsubscribe link in place of their tags.
std::string ReplaceLinkTags(std::string body, std::string_view token, std::string_view link, bool html) {
    // The token tag is replaced as it is, while the URL is HTML-escaped when the body is HTML,
    // because there it lands inside markup.
    body = ReplaceAll(std::move(body), kUnsubscribeTokenTag, token);
    return ReplaceAll(std::move(body), kUnsubscribeUrlTag, html ? EscapeHtml(std::string(link)) : std::string(link));
}

// Spaces messages out to at most `rate` a second across all connections.
class RateLimiter {
public:
    // next_ starts at now, so the first slot can be taken at once.
    explicit RateLimiter(int rate) : rate_(rate), next_(Clock::now()) {}
    // Half the rate from now on; an unlimited one becomes half the rate seen so far.
    void halve(double observedPerSecond) {
        // A set rate of 10 becomes 5, and an unlimited one that has seen 7.8 a second becomes 3.
        // The max with 1 keeps the rate above 0, so after halving the limiter always limits.
        const double base = rate_ > 0 ? rate_ : observedPerSecond;
        rate_ = std::max(1, static_cast<int>(base / 2));
    }
    // Takes the next slot when it has come; else the time it comes.
    std::optional<Clock::time_point> tryAcquire(Clock::time_point now) {
        // Unlimited: every call takes a slot at once and nothing is recorded.
        if (rate_ <= 0) return std::nullopt;
        // A slot left unused in the past is not saved up: next_ is pulled forward to now, so idle
        // time never allows a burst.
        if (next_ < now) next_ = now;
        if (next_ > now) return next_;
        // Each slot taken moves the next one 1/rate seconds on, in whole microseconds: a rate of 3
        // gives steps of 333333.
        next_ += std::chrono::microseconds(1000000 / rate_);
        return std::nullopt;
    }

private:
    int rate_;
    Clock::time_point next_;
};

// The reply address is also the sender, and it stands in as the From name when no name is set.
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

// Returns the first failing check as a message key plus what to open next; an empty key means the
// send may go. The empty-list and no-rows checks apply only to a real send and use different keys
// for each list.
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
    // A negative default index falls back to the first server.
    const std::ptrdiff_t def = servers.defaultIndex();
    return servers.at(def >= 0 ? static_cast<std::size_t>(def) : 0);
}

std::string SendOutcome::summary() const {
    // Temporary, permanent and not-one-address entries are already inside failed, so they are not
    // added again here.
    const std::size_t recipients = sent + failed + skipped + unknown + notTried;
    return "Sent " + std::to_string(sent) + ", refused " + std::to_string(temporary + permanent) + " (" +
           std::to_string(temporary) + " for now), not one address " + std::to_string(notOneAddress) +
           ", skipped " + std::to_string(skipped) + ", unknown " + std::to_string(unknown) + ", not tried " +
           std::to_string(notTried) + " of " + std::to_string(recipients) + ".";
}

SendOutcome RunSend(const SendRequest& r, const SendProgressFn& progress,
                    const std::atomic<bool>* stop) {
    // The template is built once, and each recipient then gets a personalised copy of its body.
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    const std::size_t total = r.recipients.size();
    enum class State : unsigned char { NotTried, Sent, Temporary, Permanent, NotOneAddress, Skipped, Unknown };
    std::vector<State> states(total, State::NotTried);
    // Reports use the entry's place in the table rather than k: with places {4, 9}, k=1 reports 9,
    // and k=2, beyond the list, reports 2.
    auto placeOf = [&](std::size_t k) { return k < r.places.size() ? r.places[k] : k; };
    // Seconds since the epoch, taken from the request's clock when one is given; used for the
    // report stamps and for the cap windows.
    auto now_ = [&]() -> std::int64_t {
        if (r.clock) return r.clock();
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto report = [&](std::size_t k, RecipientOutcome o) {
        if (!r.onOutcome) return;
        o.time = now_();
        r.onOutcome(placeOf(k), o);
    };
    // Who gets a message is settled before the first one goes: one address per entry, nobody
    // who left, nobody twice.
    std::vector<std::string> addresses(total);
    {
        // The skip addresses are trimmed first, and the trimmed copies stay alive in skipTrimmed
        // for as long as the index is in use.
        StringIndex skip(r.skip.size(), StringIndex::Case::IgnoreAscii);
        Lines skipTrimmed;
        skipTrimmed.reserve(r.skip.size());
        for (const std::string& a : r.skip) skipTrimmed.push_back(Trim(a));
        for (const std::string& a : skipTrimmed) skip.insert(a);
        StringIndex seen(total, StringIndex::Case::IgnoreAscii);
        std::string scratch;
        // First pass: a subscriber line gives its field 1, an imported line is parsed whole.
        // Anything that is not exactly one address is settled at once and takes no part in the
        // next pass.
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
        }
        // Second pass: the skip list is checked before duplicates, and the first entry with an
        // address keeps it. For entries a, A, b with b on the skip list, A is a repeated address
        // and b is unsubscribed.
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
    // Only entries still not tried get into order. Its size, toSend, is the total that progress
    // reports against.
    std::vector<std::size_t> order;  // the entries to send, in table order
    order.reserve(total);
    for (std::size_t k = 0; k < total; ++k)
        if (states[k] == State::NotTried) order.push_back(k);
    const std::size_t toSend = order.size();

    struct Retry {
        std::size_t k;
        Clock::time_point due;
        std::size_t tries;
    };
    // The send's own state; the client calls the feed on its one thread, one call at a time.
    class Feed : public MessageFeed {
    public:
        std::function<Take()> onTake;
        std::function<void(const OutgoingMessage&)> onWriting;
        std::function<bool()> onStill, onStopping;
        std::function<void(const OutgoingMessage&, const MessageResult&)> onDone;
        Take take() override { return onTake(); }
        void writing(const OutgoingMessage& m) override { onWriting(m); }
        bool stillToSend(const OutgoingMessage&) override { return onStill(); }
        bool stopping() override { return onStopping(); }
        void done(const OutgoingMessage& m, const MessageResult& result) override { onDone(m, result); }
        void connections(int open, int limit) override {
            if (onConnections) onConnections(open, limit);
        }
        std::function<void(int, int)> onConnections;
    } feed;
    feed.onConnections = r.onConnections;
    // next indexes order; done counts settled entries for progress; inFlight counts messages
    // handed out and not yet done; retried counts takes of a retry.
    std::size_t next = 0, done = 0, inFlight = 0, retried = 0;
    std::vector<Retry> retries;
    // tries[k] counts the retries entry k has had so far and picks its next wait from retryWaits.
    std::vector<std::size_t> tries(total, 0);
    bool halt = false;  // the server cannot be used, or a cap was reached
    std::string stoppedBecause;
    std::int64_t pausedUntil = 0;
    // Starts from earlier sends, so the caps also count messages that went before this send.
    std::vector<std::int64_t> sendTimes = r.earlierSends;  // for the caps
    const Clock::time_point started = Clock::now();
    RateLimiter limiter(r.server.rate);
    const std::string mailer = r.server.agentName;

    // The hourly and daily caps: the time the send may go on, or 0 when it may go now.
    auto capReached = [&](std::int64_t t) -> std::int64_t {
        std::int64_t until = 0;
        for (const auto& [cap, window] : {std::pair<std::int32_t, std::int64_t>{r.server.maxPerHour, 3600},
                                          {r.server.maxPerDay, 86400}}) {
            if (cap <= 0) continue;
            // Messages under way count as sent now.
            std::vector<std::int64_t> inWindow(inFlight, t);
            for (std::int64_t s : sendTimes)
                if (s > t - window) inWindow.push_back(s);
            // Fewer than cap in this window: it allows one more.
            if (static_cast<std::int64_t>(inWindow.size()) < cap) continue;
            std::sort(inWindow.begin(), inWindow.end());
            // Free again when the oldest message that still counts leaves the window.
            until = std::max(until, inWindow[inWindow.size() - static_cast<std::size_t>(cap)] + window);
        }
        return until;
    };
    // Only entries from order pass through here, so progress counts up to toSend.
    auto finish = [&](std::size_t k, State state) {
        states[k] = state;
        ++done;
        if (progress) progress(done, toSend);
    };
    // What every message shares is prepared once; entry k adds its address, body and link.
    const TMailUnit base = BaseUnit(r, tmpl.body, tmpl.contentType);
    // Sender, subject, content type and mailer are shared by every message; each message adds only
    // its recipient, body and links.
    const MessageFactory factory(
        MimeInput{base.FromAddress, base.FromName, {}, base.Subject, {}, base.ContentType, mailer, {}});
    // A text list's lines are personalised too: with the subscriber's record where the address is
    // a subscriber's, else with the line's name.
    StringIndex subscriberIndex(0, StringIndex::Case::IgnoreAscii);
    Lines subscriberEmails;  // the index holds views of these
    std::vector<std::size_t> firstRecord;  // by the index's id: the first record with the address
    // Only an imported list with subscriber records gets this lookup; otherwise the index stays
    // empty and every line uses its own name.
    if (r.list != SendList::Subscribers && r.subscriberRecords) {
        subscriberEmails.reserve(r.subscriberRecords->size());
        std::string scratch;
        for (const std::string& line : *r.subscriberRecords)
            subscriberEmails.emplace_back(Trim(PostUnitFieldValue(line, 1, scratch)));
        for (std::size_t i = 0; i < subscriberEmails.size(); ++i)
            if (subscriberIndex.insert(subscriberEmails[i]).second) firstRecord.push_back(i);
    }
    // Falls back to a record built from the list line itself, with its parsed name.
    auto listRecord = [&](std::size_t k) {
        const std::uint32_t id = subscriberIndex.find(addresses[k]);
        if (id != StringIndex::kMissing) return TextToPostUnit((*r.subscriberRecords)[firstRecord[id]]);
        return RecordOfListLine(r.recipients[k], nullptr);
    };
    // m.id is set to k, which is how done and writing map a message back to its entry. The
    // Message-ID part and the VERP sender appear only when an id tag is set, the VERP sender also
    // needing verp.
    auto build = [&](std::size_t k) {
        const std::size_t place = placeOf(k);
        const std::string idLocal = r.idTag.empty() ? std::string() : MessageIdLocal(r.idTag, place);
        const std::string envelope =
            r.server.verp && !r.idTag.empty() ? VerpSender(base.FromAddress, r.idTag, place, r.linkSecret) : std::string();
        const RPostUnit record = r.list == SendList::Subscribers ? TextToPostUnit(r.recipients[k]) : listRecord(k);
        // For a subscriber the token uses the record's email, for an imported line the parsed
        // address. The link always names the parsed address.
        const std::string token = TokenFor(r, r.list == SendList::Subscribers ? record.email : addresses[k]);
        std::string body = Personalise(tmpl.body, r.structure, record, tmpl.contentType == "text/html");
        const std::string link = UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, addresses[k], token);
        body = ReplaceLinkTags(std::move(body), token, link, tmpl.contentType == "text/html");
        const std::string unsubscribe = r.message.listUnsubscribe ? link : "";
        return PrepareMessage(factory, base.FromAddress, addresses[k], body, unsubscribe, k, idLocal, envelope);
    };
    const auto poll = std::chrono::milliseconds(20);  // how soon a waiting connection looks again
    feed.onTake = [&]() -> MessageFeed::Take {
        MessageFeed::Take t;
        // A default Take is End: the connection stops taking.
        if (halt || (stop && stop->load())) return t;  // End
        const Clock::time_point now = Clock::now();
        std::size_t k = 0;
        bool found = false;
        // New entries come first; a retry is looked at only once every entry in order has been
        // handed out.
        if (next < toSend) {
            k = order[next];
            found = true;
        } else if (!retries.empty()) {
            auto soonest = std::min_element(retries.begin(), retries.end(),
                                            [](const Retry& a, const Retry& b) { return a.due < b.due; });
            if (soonest->due <= now) {
                k = soonest->k;
                found = true;
            }
        }
        if (!found) {
            // End only when no retry waits and no message is under way, since one under way may
            // still come back refused for now and add a retry.
            if (retries.empty() && inFlight == 0) return t;  // End: all is settled
            t.kind = MessageFeed::Take::Kind::Wait;  // a message under way may still come back
            t.until = now + poll;
            return t;
        }
        // The caps are checked before the rate and before next moves, so a capped entry stays not
        // tried. From then on halt makes every take End and stillToSend false, and pausedUntil
        // keeps the latest free time.
        const std::int64_t until = capReached(now_());
        if (until > 0) {
            halt = true;
            pausedUntil = std::max(pausedUntil, until);
            return t;  // k stays not tried
        }
        const std::optional<Clock::time_point> slot = limiter.tryAcquire(now);
        if (slot) {
            t.kind = MessageFeed::Take::Kind::Wait;
            // The wait is cut to poll at most, so a stop or halt is seen within 20 ms.
            t.until = std::min(*slot, now + poll);
            return t;
        }
        // Commit: k is either order[next] or the retry found due, which is removed from retries
        // with its try count moved into tries[k].
        if (next < toSend && order[next] == k) {
            ++next;
        } else {
            auto it = std::find_if(retries.begin(), retries.end(), [&](const Retry& x) { return x.k == k; });
            tries[k] = it->tries;
            retries.erase(it);
            ++retried;
        }
        try {
            t.message = build(k);
        } catch (const MailError& e) {
            report(k, {OutcomeKind::Permanent, 0, {}, e.what(), 0});
            finish(k, State::Permanent);
            t.kind = MessageFeed::Take::Kind::Wait;
            t.until = now;
            return t;
        }
        t.kind = MessageFeed::Take::Kind::Message;
        ++inFlight;
        return t;
    };
    feed.onStill = [&] { return !halt && !(stop && stop->load()); };
    feed.onStopping = [&] { return stop && stop->load(); };
    feed.onWriting = [&](const OutgoingMessage& m) {
        if (r.onAttempt) r.onAttempt(placeOf(m.id));
    };
    feed.onDone = [&](const OutgoingMessage& m, const MessageResult& result) {
        const std::size_t k = m.id;
        --inFlight;
        // One address per message: its recipient's result is the message's.
        const RecipientResult o = result.recipients.empty() ? RecipientResult{} : result.recipients.front();
        const SmtpReply& reply = o.reply;
        // Stopped before it began: the entry stays not tried and is counted that way in the tally,
        // although it has already left order.
        if (!result.serverUnusable && o.kind == RecipientResult::Kind::NotTried) return;  // stopped before it began
        // The server could not be used: the entry stays not tried, only the first reason is kept,
        // and halt ends every further take.
        if (result.serverUnusable) {
            // Nothing went; the rest waits for a resume.
            report(k, {OutcomeKind::NotTried, reply.code, reply.enhanced, o.reason, 0});
            if (!halt) stoppedBecause = o.reason;
            halt = true;
            return;
        }
        switch (o.kind) {
            case RecipientResult::Kind::Sent:
                // The send time feeds the caps for the rest of this send.
                sendTimes.push_back(now_());
                report(k, {OutcomeKind::Sent, reply.code, reply.enhanced, reply.text, 0});
                finish(k, State::Sent);
                break;
            case RecipientResult::Kind::Temporary: {
                // "Slow down": every connection sends at half the rate from now on.
                if (reply.code == 421 || reply.code == 451 || reply.code == 454) {
                    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
                    limiter.halve(static_cast<double>(done + 1) / std::max(seconds, 0.001));
                }
                report(k, {OutcomeKind::Temporary, reply.code, reply.enhanced, o.reason, 0});
                // Each refusal is reported, and a retry is kept only if it falls due within
                // retryWithin of the start. With waits {1 min, 5 min} and 4 min allowed, a refusal
                // at 30 s is due at 90 s and retried. A second refusal at 95 s would be due at 395
                // s, so the entry is settled as refused for now; with no wait left, due is max and
                // the entry settles too.
                const std::size_t n = tries[k];
                const Clock::time_point due =
                    n < r.retryWaits.size() ? Clock::now() + r.retryWaits[n] : Clock::time_point::max();
                if (due != Clock::time_point::max() && due - started <= r.retryWithin) {
                    retries.push_back({k, due, n + 1});
                } else {
                    finish(k, State::Temporary);
                }
                break;
            }
            case RecipientResult::Kind::Unknown:
                report(k, {OutcomeKind::Unknown, reply.code, reply.enhanced, o.reason, 0});
                finish(k, State::Unknown);
                break;
            case RecipientResult::Kind::Permanent:
            case RecipientResult::Kind::NotTried:
                report(k, {OutcomeKind::Permanent, reply.code, reply.enhanced, o.reason, 0});
                finish(k, State::Permanent);
                break;
        }
    };
    ClientStats stats;
    int limit = 0;
    if (toSend > 0) {
        // A blank host refuses every entry in order without connecting.
        if (Trim(r.server.host).empty()) {
            for (std::size_t k : order) {
                report(k, {OutcomeKind::Permanent, 0, {}, "the SMTP server has no host", 0});
                finish(k, State::Permanent);
            }
        } else {
            // Connections are clamped to 1–8, and never more than there are messages to send.
            const int connections = std::max(1, std::min<int>(r.server.connections, 8));
            limit = static_cast<int>(std::min<std::size_t>(connections, toSend));
            stats = RunSmtpClient(r.server, r.transport, limit, feed);
        }
    }

    SendOutcome out;
    out.peakConnections = stats.peakOpen;
    out.connectionLimit = limit;
    out.stoppedBecause = stoppedBecause;
    out.pausedUntil = pausedUntil;
    out.retried = retried;
    std::string scratch;
    // Failures are listed in table order: field 1 for a subscriber line, the whole line for an
    // imported one.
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

// Searches the subscriber records one by one for the parsed address, ignoring letter case, and
// returns the first match. Without a match the record holds the parsed address and name, or the
// trimmed line when parsing failed.
RPostUnit RecordOfListLine(std::string_view line, const Lines* subscribers) {
    const OneAddress one = ParseOneAddress(line);
    if (subscribers && one.ok) {
        std::string scratch;
        for (const std::string& record : *subscribers)
            if (EqualsIgnoreCase(Trim(PostUnitFieldValue(record, 1, scratch)), one.address))
                return TextToPostUnit(record);
    }
    RPostUnit record;
    record.email = one.ok ? one.address : Trim(line);
    record.name = one.name;
    return record;
}

// Returns an empty string on success, or the text of the failure.
std::string RunTestSend(const SendRequest& r, const std::string& to, const RPostUnit& sample,
                        std::string* messageId) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    TMailUnit unit = BaseUnit(r, tmpl.body, tmpl.contentType);
    unit.ToAddress = unit.ToName = to;
    unit.Body = Personalise(std::move(unit.Body), r.structure, sample, tmpl.contentType == "text/html");
    // The sample's own link: a test message must not unsubscribe whoever presses it, nor show a
    // link that the real messages would not carry.
    const std::string token = TokenFor(r, sample.email);
    const std::string link = UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, sample.email, token);
    unit.Body = ReplaceLinkTags(std::move(unit.Body), token, link, tmpl.contentType == "text/html");
    // The test message carries the header the real ones carry, so that it shows what they do.
    if (r.message.listUnsubscribe) unit.ListUnsubscribe = link;
    try {
        // When SendMail returns false, the failure is reported as the server having no host; a
        // MailError's own text is returned as it is.
        if (!SendMail(r.server, unit, r.transport, messageId)) return "the SMTP server has no host";
    } catch (const MailError& e) {
        return e.what();
    }
    return {};
}

}  // namespace listora
