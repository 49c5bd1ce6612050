#include "mail/send_job.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "mail/personalise.h"
#include "store/post_unit.h"
#include "text/address.h"
#include "text/string_index.h"

namespace listora {

namespace {

using Clock = std::chrono::steady_clock;

// Spaces messages out to at most `rate` a second across all connections.
class RateLimiter {
public:
    explicit RateLimiter(int rate) : rate_(rate), next_(Clock::now()) {}
    // Waits for the next slot; false when the stop flag ended the wait.
    bool acquire(const std::atomic<bool>* stop) {
        if (rate_ <= 0) return true;
        Clock::time_point slot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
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

SendOutcome RunSend(const SendRequest& r, const SendProgressFn& progress,
                    const std::atomic<bool>* stop) {
    const MessageTemplate tmpl = BuildTemplate(r.message, r.login, r.profileId);
    const std::size_t total = r.recipients.size();
    enum class State : unsigned char { NotTried, Sent, Failed, NotOneAddress, Skipped };
    std::vector<State> states(total, State::NotTried);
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
                continue;
            }
            addresses[k] = std::move(one.address);
            names[k] = std::move(one.name);
        }
        for (std::size_t k = 0; k < total; ++k) {
            if (states[k] != State::NotTried) continue;
            if (skip.find(addresses[k]) != StringIndex::kMissing || !seen.insert(addresses[k]).second)
                states[k] = State::Skipped;
        }
    }
    std::vector<std::size_t> order;  // the entries to send, in table order
    order.reserve(total);
    for (std::size_t k = 0; k < total; ++k)
        if (states[k] == State::NotTried) order.push_back(k);
    const std::size_t toSend = order.size();
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::mutex progressMutex;
    RateLimiter limiter(r.server.rate);

    auto worker = [&] {
        SmtpTransport transport(r.server, r.transport);
        while (!(stop && stop->load())) {
            const std::size_t n = next.fetch_add(1);
            if (n >= toSend) break;
            const std::size_t k = order[n];
            if (!limiter.acquire(stop)) break;
            const std::string& line = r.recipients[k];
            TMailUnit unit = BaseUnit(r, tmpl.body, tmpl.contentType);
            unit.ToAddress = addresses[k];
            if (r.list == SendList::Subscribers) {
                const RPostUnit record = TextToPostUnit(line);
                unit.ToName = record.name.empty() ? names[k] : record.name;
                unit.Body = Personalise(std::move(unit.Body), r.structure, record);
                if (r.message.listUnsubscribe)
                    unit.ListUnsubscribe = UnsubscribeUrl(r.scriptUrl, r.login, r.profileId, record.email);
            } else {
                unit.ToName = names[k].empty() ? addresses[k] : names[k];
            }
            bool ok = false;
            try {
                if (!Trim(r.server.host).empty()) {
                    transport.send(unit);
                    ok = true;
                }
            } catch (const MailError&) {
            }
            states[k] = ok ? State::Sent : State::Failed;
            std::lock_guard<std::mutex> lock(progressMutex);
            ++done;
            if (progress) progress(done, toSend);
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
    PostUnitValues values;
    std::string scratch;
    for (std::size_t k = 0; k < total; ++k) {
        switch (states[k]) {
            case State::Sent: ++out.sent; break;
            case State::NotTried: ++out.notTried; break;
            case State::Skipped: ++out.skipped; break;
            case State::NotOneAddress:
            case State::Failed: {
                if (states[k] == State::NotOneAddress) ++out.notOneAddress;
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
    if (r.list == SendList::Subscribers) unit.Body = Personalise(std::move(unit.Body), r.structure, sample);
    try {
        if (!SendMail(r.server, unit, r.transport)) return "the SMTP server has no host";
    } catch (const MailError& e) {
        return e.what();
    }
    return {};
}

}  // namespace listora
