#include "server/receive_job.h"

#include <limits>

#include "store/post_unit.h"
#include "text/string_index.h"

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

void CutReplyItems(std::string_view data, Lines& items) {
    const std::size_t first = items.size();
    SplitByDelimiter(data, kRecordEnd, items);
    for (std::size_t i = first; i < items.size(); ++i)
        for (char& c : items[i])
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

namespace {

// Subscriber records: the first of several with the same ID or the same e-mail is kept.
Lines CollectRecords(const Lines& items) {
    Lines out;
    StringIndex ids(items.size()), emails(items.size());
    // The indexes hold views: the kept keys live here, reserved so that they never move.
    Lines keys;
    keys.reserve(2 * items.size());
    PostUnitValues values;
    std::string scratch;
    for (const std::string& item : items) {
        ParsePostUnit(item, values, scratch);
        if (ids.find(values[0]) != StringIndex::kMissing ||
            emails.find(values[1]) != StringIndex::kMissing)
            continue;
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

Lines CollectReceived(ReceiveKind kind, const Lines& items) {
    return kind == ReceiveKind::Subscribers ? CollectRecords(items) : CollectAddresses(items);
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
        return out;
    }
    out.count = ParseCount(reply);
    if (out.count == 0) out.nothing = kind == ReceiveKind::Subscribers ? "msg-Subscr02" : "msg-Subscr08";
    return out;
}

ReceiveResult ReceiveBatches(ScriptClient& client, ReceiveKind kind, long total,
                             const ReceiveProgressFn& progress, const std::atomic<bool>* cancel) {
    ReceiveResult result;
    Display display(progress);
    display.define(0, 100);
    Lines accumulated;
    long r = 0;
    while (total >= r) {
        if (cancel && cancel->load()) break;
        const std::string data = WithRetry(client, ReadStep(kind));
        if (data.empty()) break;
        if (data == kNoConnection || data == kNoAuthorization) {
            result.failed = true;
            break;
        }
        const std::size_t before = accumulated.size();
        CutReplyItems(data, accumulated);
        const long got = static_cast<long>(accumulated.size() - before);
        const std::string deleted = WithRetry(client, DeleteStep(kind));
        // What was read stays, whatever the delete answers: the script may have deleted it, and
        // fetching it again later is harmless because the merge replaces by ID and e-mail.
        r += got;
        if (deleted == kNoConnection || deleted == kNoAuthorization) {
            result.failed = true;
            break;
        }
        if (deleted.empty() || got == 0) break;
        display.define(r, total);
        if (total <= r) break;
    }
    result.records = r;
    result.received = CollectReceived(kind, accumulated);
    return result;
}

}  // namespace listora
