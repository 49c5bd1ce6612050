#include "bounce/bounce_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "store/post_unit.h"
#include "text/address.h"
#include "text/clock.h"
#include "text/text_file.h"

namespace listora {

std::string SoftBounceFileName(std::string_view profileId) { return std::string(profileId) + "_bounces.txt"; }
std::string SeenMailFileName(std::string_view profileId) { return std::string(profileId) + "_mailbox_seen.txt"; }

namespace {

// A report without a Message-ID is keyed by its bytes.
std::string KeyOf(const BounceReport& r, std::string_view bytes) {
    if (!r.messageId.empty()) return r.messageId;
    std::uint64_t h = 1469598103934665603ull;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "#%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// A field of a line of the soft-bounce file: no tab or line end inside.
std::string Clean(std::string_view s) {
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    return out;
}

struct SoftEntry {
    std::string address;
    std::int64_t time = 0;
    std::string status, key;
};

}  // namespace

struct BounceCheckState {
    std::unordered_set<std::string> subscribers;
    std::unordered_map<std::string, std::pair<std::string, std::size_t>> sent;  // address -> journal, index
    std::set<std::tuple<std::string, std::size_t, std::string>> noted;         // journal, index, key
    std::vector<SoftEntry> soft;
    std::unordered_set<std::string> suppressed;
};

BounceCheck::BounceCheck(BounceInputs inputs, const std::atomic<bool>* cancel)
    : in_(std::move(inputs)), client_(std::make_unique<MailboxClient>(in_.mailbox, in_.limits, cancel)) {}

BounceCheck::~BounceCheck() = default;

void BounceCheck::read(const std::function<void(std::size_t, std::size_t)>& progress) {
    if (!in_.mailbox.isSet()) throw MailboxError("the profile has no bounce mailbox; set one first");
    BounceCheckState st;
    std::string scratch;
    for (const std::string& line : in_.subscribers)
        st.subscribers.insert(ToLowerAscii(PostUnitFieldValue(line, 1, scratch)));
    for (const std::string& a : in_.suppressed) st.suppressed.insert(ToLowerAscii(a));
    // Who each send reached: the newest send of an address wins.
    for (const std::string& path : ListJournals(in_.folder, in_.profileId)) {
        JournalContent j;
        try {
            j = ReadJournal(path);
        } catch (...) {
            continue;
        }
        if (!j.valid) continue;
        for (std::size_t k = 0; k < j.recipients.size(); ++k) {
            const auto& last = j.last[k];
            if (!last || (last->kind != OutcomeKind::Sent && last->kind != OutcomeKind::Unknown &&
                          last->kind != OutcomeKind::Attempt))
                continue;
            const std::string_view entry =
                j.letter.imported ? std::string_view(j.recipients[k]) : PostUnitFieldValue(j.recipients[k], 1, scratch);
            const OneAddress one = ParseOneAddress(entry);
            if (one.ok) st.sent[ToLowerAscii(one.address)] = {path, k};
        }
        for (const JournalBounce& b : j.bounces) st.noted.insert({path, b.index, b.key});
    }
    // The soft bounces still within the window.
    Lines lines;
    ReadLinesIfExists(in_.folder.file(SoftBounceFileName(in_.profileId)), lines);
    const std::int64_t window = static_cast<std::int64_t>(in_.mailbox.softDays) * 86400;
    for (const std::string& line : lines) {
        Lines f;
        SplitByDelimiter(line + "\t", '\t', f);
        if (f.size() < 4) continue;
        SoftEntry e{f[0], std::atoll(f[1].c_str()), f[2], f[3]};
        if (e.time > in_.now - window) st.soft.push_back(std::move(e));
    }
    std::set<std::string> seen;
    if (in_.mailbox.protocol == "pop3") {
        Lines seenLines;
        ReadLinesIfExists(in_.folder.file(SeenMailFileName(in_.profileId)), seenLines);
        seen.insert(seenLines.begin(), seenLines.end());
    }

    std::vector<std::string> ids = client_->list();
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const std::string& id) { return seen.count(id) > 0; }),
              ids.end());
    const std::string date = FormatRecordDate(TimePoint(std::chrono::seconds(in_.now)));
    std::unordered_set<std::string> suppressing;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string bytes;
        try {
            bytes = client_->fetch(ids[i]);
        } catch (const MailboxError& e) {
            if (std::string(e.what()).find("larger than") == std::string::npos) throw;
            ++counts_.failed;  // left where it is
            continue;
        }
        ++counts_.messages;
        const BounceReport r = ReadBounce(bytes);
        handled_.push_back(ids[i]);
        if (progress) progress(i + 1, ids.size());
        if (r.kind == BounceKind::AutoReply) {
            ++counts_.autoReplies;
            continue;
        }
        if (r.kind == BounceKind::NotABounce) {
            ++counts_.other;
            continue;
        }
        const std::string key = KeyOf(r, bytes);
        bool matched = false;
        for (const BouncedRecipient& rc : r.recipients) {
            // The address the report names, else the one the returned message went to (a
            // forwarding address bounces under its final name).
            std::vector<std::string> candidates{rc.address};
            candidates.insert(candidates.end(), r.returnedTo.begin(), r.returnedTo.end());
            std::string address;
            for (const std::string& c : candidates)
                if (st.subscribers.count(c) || st.sent.count(c)) {
                    address = c;
                    break;
                }
            if (address.empty()) continue;
            matched = true;
            details_.push_back(std::string(rc.hard ? "hard " : "soft ") + address + " " + rc.status +
                               (rc.diagnostic.empty() ? "" : " " + rc.diagnostic));
            if (auto s = st.sent.find(address); s != st.sent.end()) {
                const auto& [path, index] = s->second;
                if (st.noted.insert({path, index, key}).second)
                    notes_.push_back({path, JournalBounce{index, in_.now, rc.status, rc.hard, rc.diagnostic, key}});
            }
            std::string reason;
            if (rc.hard) {
                reason = "bounced: " + rc.status + (rc.diagnostic.empty() ? "" : " " + rc.diagnostic);
            } else {
                const bool known = std::any_of(st.soft.begin(), st.soft.end(), [&](const SoftEntry& e) {
                    return e.address == address && e.key == key;
                });
                if (!known) st.soft.push_back({address, in_.now, rc.status, Clean(key)});
                const auto n = std::count_if(st.soft.begin(), st.soft.end(), [&](const SoftEntry& e) { return e.address == address; });
                if (n >= in_.mailbox.softLimit)
                    reason = std::to_string(n) + " soft bounces in " + std::to_string(in_.mailbox.softDays) +
                             " days, the last: " + rc.status + (rc.diagnostic.empty() ? "" : " " + rc.diagnostic);
            }
            if (!reason.empty() && !st.suppressed.count(address) && suppressing.insert(address).second)
                toSuppress_.push_back({address, date, Clean(reason)});
        }
        if (!matched) {
            ++counts_.unmatched;
        } else if (r.kind == BounceKind::Hard) {
            ++counts_.hard;
        } else {
            ++counts_.soft;
        }
    }
    counts_.suppressed = toSuppress_.size();
    for (const SoftEntry& e : st.soft)
        softLines_.push_back(e.address + "\t" + std::to_string(e.time) + "\t" + Clean(e.status) + "\t" + e.key);
}

void BounceCheck::record() {
    const DataFolder& f = in_.folder;
    WriteLines(f.file(SoftBounceFileName(in_.profileId)), softLines_, FileAccess::Private);
    std::map<std::string, std::vector<JournalBounce>> byJournal;
    for (const auto& [path, b] : notes_) byJournal[path].push_back(b);
    for (const auto& [path, bounces] : byJournal) {
        SendJournal journal(path);
        for (const JournalBounce& b : bounces) journal.bounce(b);
    }
    if (in_.mailbox.protocol == "pop3") {
        Lines seen;
        ReadLinesIfExists(f.file(SeenMailFileName(in_.profileId)), seen);
        seen.insert(seen.end(), handled_.begin(), handled_.end());
        WriteLines(f.file(SeenMailFileName(in_.profileId)), seen, FileAccess::Private);
    } else {
        client_->markHandled(handled_);
    }
}

}  // namespace listora
