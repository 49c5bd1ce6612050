#include "core/server/receive_job.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "core/store/post_unit.h"
#include "core/text/string_index.h"
#include "core/text/url.h"

namespace listora {

namespace {

ScriptStep CountStep(ReceiveKind k) {
    return k == ReceiveKind::Subscribers ? ScriptStep::QuantIn : ScriptStep::QuantOut;
}
ScriptStep ReadStep(ReceiveKind k) {
    return k == ReceiveKind::Subscribers ? ScriptStep::ReadIn : ScriptStep::ReadOut;
}
ScriptStep DeleteStep(ReceiveKind k) {
    return k == ReceiveKind::Subscribers ? ScriptStep::DeleteIn : ScriptStep::DeleteOut;
}

std::string WithRetry(ScriptClient& client, ScriptStep step) {
    std::string reply = client.request(step);
    if (reply == kNoConnection) reply = client.request(step);
    return reply;
}

class Display {
public:
    explicit Display(const ReceiveProgressFn& fn) : fn_(fn) {}
    // The rules of the progress display, in their order.
    void define(long r, long t) {
        if (r == 0 && t == 0) {
            state_.text = "Disconnecting...";
            state_.position = 0;
        } else if (r == 0 && t >= 1) {
            state_.text = "Connecting...";
            state_.position = 0;
        } else if (t <= r) {
            state_.maximum = t;
            state_.text = "Disconnecting...";
            state_.position = t;
        } else {
            state_.maximum = t;
            state_.text = "Retrieved " + std::to_string(r) + " of " + std::to_string(t) + " records";
            state_.position = r;
        }
        if (fn_) fn_(state_);
    }

private:
    const ReceiveProgressFn& fn_;
    ReceiveProgress state_;
};

}  // namespace

std::size_t CutReplyItems(std::string_view data, Lines& items) {
    // Empty items are counted, not kept: a reply of nothing but record ends must not cost a
    // string per byte.
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = data.find(kRecordEnd, start);
        if (end == std::string_view::npos) break;
        ++count;
        if (end > start) {
            std::string& item = items.emplace_back(data.substr(start, end - start));
            for (char& c : item)
                if (c == '\r' || c == '\n' || c == '\0') c = ' ';
        }
        start = end + 1;
    }
    return count;
}

namespace {

// Subscriber records: the first of several with the same ID or the same e-mail is kept.
Lines CollectRecords(const Lines& items) {
    Lines out;
    StringIndex ids(items.size()), emails(items.size(), StringIndex::Case::IgnoreAscii);
    // The indexes hold views: the kept keys live here, reserved so that they never move.
    Lines keys;
    keys.reserve(2 * items.size());
    PostUnitValues values;
    std::string scratch;
    for (const std::string& item : items) {
        ParsePostUnit(item, values, scratch);
        if (ids.find(values[0]) != StringIndex::kMissing || emails.find(values[1]) != StringIndex::kMissing) continue;
        out.push_back(item);
        ids.insert(keys.emplace_back(values[0]));
        emails.insert(keys.emplace_back(values[1]));
    }
    return out;
}

// Addresses: an exact repeat of one already kept is dropped.
Lines CollectAddresses(const Lines& items) {
    Lines out;
    StringIndex seen(items.size());
    for (const std::string& item : items)
        if (seen.insert(item).second) out.push_back(item);
    return out;
}

}  // namespace

bool RunSiteErrands(ScriptClient& client, const SiteErrands& errands) {
    if (errands.forget.empty()) return true;
    std::string list;
    for (const std::string& address : errands.forget) list += (list.empty() ? "" : "\n") + address;
    const std::string reply = client.request(ScriptStep::Forget, "&addresses=" + PercentEncode(list));
    if (reply.rfind("forgotten", 0) != 0) return false;
    if (errands.told) errands.told();
    return true;
}

Lines CollectReceived(ReceiveKind kind, const Lines& items) {
    return kind == ReceiveKind::Subscribers ? CollectRecords(items) : CollectAddresses(items);
}

bool IsCountText(std::string_view reply) {
    std::size_t i = 0;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) ++i;
    if (i == reply.size()) return false;
    for (; i < reply.size(); ++i)
        if (reply[i] < '0' || reply[i] > '9') return false;
    return true;
}

long ParseCount(std::string_view reply) {
    std::size_t i = 0;
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    bool negative = false;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) negative = reply[i++] == '-';
    if (i == reply.size()) return 0;
    long long value = 0;
    for (; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return 0;  // not an integer the program takes
    }
    return static_cast<long>(negative ? -value : value);
}

CountOutcome CountWaiting(ScriptClient& client, ReceiveKind kind) {
    const std::string reply = client.request(CountStep(kind));
    CountOutcome out;
    if (reply == kNoConnection || reply.empty() || reply == kNoAuthorization || reply == "-1") {
        out.refusal = "msg-Subscr01";
        if (reply == kNoConnection)
            out.reason = client.failureSentence();
        else if (reply == kNoAuthorization)
            out.reason = ScriptFailureSentence(ScriptFailure::NoAuthorization, {}, {});
        else
            out.reason = "The script reported an error (" + std::string(reply.empty() ? "an empty reply" : "-1") +
                         "): check its configuration and data folder.";
        return out;
    }
    // A trailing line end is how many scripts finish their output: the number before it stands.
    std::string_view text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // A number too large to be a count is no count either.
    if (!IsCountText(text) || (ParseCount(text) == 0 && text.find_first_not_of(" \t+-0") != std::string_view::npos)) {
        out.refusal = "msg-Subscr01";
        out.reason = ScriptFailureSentence(ScriptFailure::NotACount, reply, {});
        return out;
    }
    out.count = ParseCount(text);
    if (out.count == 0) out.nothing = kind == ReceiveKind::Subscribers ? "msg-Subscr02" : "msg-Subscr08";
    return out;
}

ReceiveBudget ReceiveBudgetOf(const Lines& settings) {
    ReceiveBudget budget;
    auto number = [&](std::string_view key) -> long long {
        const std::string text = LookupValue(settings, key);
        if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::stoll(text);
    };
    if (const long long n = number("checkMaxRecords"); n > 0) budget.maxRecords = static_cast<long>(n);
    if (const long long n = number("checkMaxMiB"); n > 0 && n < (1LL << 24))
        budget.maxBytes = static_cast<std::size_t>(n) << 20;
    return budget;
}

namespace {

std::string BudgetSentence(const ReceiveResult& r, long announced, const ReceiveBudget& b) {
    auto mib = [](std::size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
    return "The check stopped after " + std::to_string(r.records) + " records (" + mib(r.bytes) +
           " MiB): one check takes at most " + std::to_string(b.maxRecords) + " records and " + mib(b.maxBytes) +
           " MiB, and the site announced " + std::to_string(announced) +
           ". The rest waits on the site: check again, or raise the limits (checkMaxRecords and "
           "checkMaxMiB in the general settings, or check --max-records and --max-mib) if the list "
           "is really that large.";
}

}  // namespace

ReceiveResult ReceiveBatches(ScriptClient& client, ReceiveKind kind, long total, const ReceiveProgressFn& progress,
                             const std::atomic<bool>* cancel, const BatchSink& sink, const ReceiveBudget& budget) {
    ReceiveResult result;
    Display display(progress);
    display.define(0, 100);
    client.setCancel(cancel);
    Lines accumulated, batch;
    // The items this check has had: a script that hands the same ones over again is not
    // deleting them, and would keep the check going for ever. Kept as SipHash values under a key
    // of this check, so that a site can neither grow the memory with long items nor make two
    // items collide on purpose.
    if (sodium_init() < 0) {
        result.failed = true;
        result.reason = "The cryptographic library could not start.";
        return result;
    }
    std::array<unsigned char, crypto_shorthash_KEYBYTES> hashKey;
    randombytes_buf(hashKey.data(), hashKey.size());
    auto hashOf = [&](std::string_view item) {
        std::uint64_t h = 0;
        crypto_shorthash(reinterpret_cast<unsigned char*>(&h), reinterpret_cast<const unsigned char*>(item.data()),
                         item.size(), hashKey.data());
        return h;
    };
    std::unordered_set<std::uint64_t> seen;
    long r = 0, quant = 10;
    auto fail = [&](const std::string& reply) {
        result.failed = true;
        if (client.lastFailure() == ScriptFailure::Cancelled) {
            result.cancelled = true;
            result.failed = false;
        } else if (reply == kNoAuthorization) {
            result.reason = ScriptFailureSentence(ScriptFailure::NoAuthorization, {}, {});
        } else {
            result.reason = client.failureSentence();
        }
    };
    while (total >= r) {
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (r >= budget.maxRecords || result.bytes >= budget.maxBytes) {
            result.budgetReached = true;
            break;
        }
        // Ten records first, then twice as many each batch up to the script's 1000, never beyond
        // the budget: a big check syncs its inbox a few dozen times, not once every ten records.
        client.setBatchSize(std::max(1L, std::min(quant, budget.maxRecords - r)));
        const std::string data = WithRetry(client, ReadStep(kind));
        if (data.empty()) break;
        if (data == kNoConnection || data == kNoAuthorization) {
            fail(data);
            break;
        }
        batch.clear();
        const long got = static_cast<long>(CutReplyItems(data, batch));
        if (batch.empty()) break;  // nothing but empty records: nothing to take, nothing to delete
        std::size_t batchBytes = 0;
        for (const std::string& item : batch) batchBytes += item.size();
        if (r + got > budget.maxRecords || result.bytes + batchBytes > budget.maxBytes) {
            // Left on the site, undeleted: nothing beyond the budget is written.
            result.budgetReached = true;
            break;
        }
        bool anyNew = false;
        for (const std::string& item : batch)
            if (seen.insert(hashOf(item)).second) anyNew = true;
        if (!anyNew) {
            result.failed = true;
            result.reason = ScriptFailureSentence(ScriptFailure::Repeating, {}, {});
            break;
        }
        // On disk before the site is asked to delete it.
        if (sink) {
            sink(batch);
        } else {
            for (std::string& item : batch) accumulated.push_back(std::move(item));
        }
        r += got;
        result.bytes += batchBytes;
        quant = std::min(quant * 2, 1000L);
        const std::string deleted = WithRetry(client, DeleteStep(kind));
        // What was read stays, whatever the delete answers: the script may have deleted it, and
        // fetching it again later is harmless because the merge replaces by ID and e-mail.
        if (deleted == kNoConnection || deleted == kNoAuthorization) {
            fail(deleted);
            break;
        }
        if (deleted.empty()) break;
        display.define(r, total);
        if (total <= r) break;
    }
    client.setCancel(nullptr);
    result.records = r;
    if (result.budgetReached) result.reason = BudgetSentence(result, total, budget);
    if (!sink) result.received = CollectReceived(kind, accumulated);
    return result;
}

}  // namespace listora
