/*
 * Answers questions about a profile's sends from their journals: the reasons beside a send log,
 * how the newest send stands, who did not get a letter, who had the same letter before, and the
 * scheduled sends with their states. Scheduling writes a new journal with a "scheduled" event;
 * cancelling or moving it appends an event to that journal while holding its run lock. Whether a
 * runner holds a send is found by trying its run lock, and a lock that cannot be taken means one
 * does. ClaimDueSend takes the lock first and only then reads the state again, so a send another
 * runner ended in between is not taken up.
 */
#include "core/send/send_session.h"

#include <map>

#include "core/letter/personalise.h"
#include "core/send/journal_index.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/address.h"
#include "core/text/clock.h"
#include "core/text/string_index.h"
#include "core/text/strings.h"

namespace listora {

// Maps each journal entry whose last outcome is not Sent to its description, then looks every log
// line up by its exact text, giving one reason per log line; for a log of three where only the
// second was refused, the result is {"", reason, ""}.
Lines FailureReasons(const std::string& journalPath, const Lines& log) {
    Lines reasons(log.size());
    // An empty path, like an unreadable journal below, leaves every reason empty.
    if (journalPath.empty()) return reasons;
    try {
        const JournalContent j = ReadJournal(journalPath);
        std::map<std::string, std::string> why;
        std::string scratch;
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            // Recipients never tried have no last outcome and get no reason, like the ones sent.
            if (!j.last[i] || j.last[i]->kind == Outcome::Sent) continue;
            // Two recipients with the same entry text share one key, and the later one's reason is
            // kept.
            why[std::string(JournalEntry(j, i, scratch))] = DescribeOutcome(j.last[i]);
        }
        for (std::size_t i = 0; i < log.size(); ++i)
            if (auto it = why.find(log[i]); it != why.end()) reasons[i] = it->second;
    } catch (const std::exception&) {
        // Without the journal the addresses stand alone.
    }
    return reasons;
}

SendStanding NewestSend(const DataFolder& folder, const std::string& profileId) {
    SendStanding s;
    // An empty path, an unreadable journal or one that is not valid each leave the path empty,
    // which marks a profile with no readable send.
    const std::string path = FindJournal(folder, profileId, {});
    if (path.empty()) return s;
    JournalContent j;
    try {
        j = ReadJournal(path);
    } catch (const std::exception&) {
        return s;
    }
    if (!j.valid) return s;
    s.path = path;
    s.subject = j.letter.message.subject;
    s.ended = j.lastEvent;
    s.state = SendStateWord(path, j);
    s.counts = j.counts();
    return s;
}

// The order matters: cancelled wins over everything, then an event that ends the send, then a
// runner holding the lock, so a started, resumed or paused send being run reads as running; with
// no runner it reads as "unfinished" or its last event.
std::string SendStateWord(const std::string& journalPath, const JournalContent& j) {
    if (j.cancelled) return "cancelled";
    if (EndsTheSend(j.lastEvent)) return std::string(EventWord(j.lastEvent));
    if (const std::string runner = RunnerOf(journalPath); !runner.empty()) return "running in " + runner;
    if (j.lastEvent == JournalEvent::None || j.lastEvent == JournalEvent::Other) return "unfinished";
    return std::string(EventWord(j.lastEvent));
}

// Unlike FailureReasons, a journal that cannot be read throws here. `who` and `why` stay parallel,
// one pair per recipient.
FailedRecipients JournalFailures(const std::string& journalPath) {
    FailedRecipients f;
    const JournalContent j = ReadJournal(journalPath);
    std::string scratch;
    for (std::size_t i = 0; i < j.recipients.size(); ++i) {
        const auto& o = j.last[i];
        // Skipped counts as settled, not failed; recipients not tried have no outcome and are left
        // out too.
        if (!o || o->kind == Outcome::Sent || o->kind == Outcome::Skipped) continue;
        f.who.emplace_back(JournalEntry(j, i, scratch));
        f.why.push_back(DescribeOutcome(o));
    }
    return f;
}

namespace {

// The same letter as far as its reader can tell: the subject and the body.
bool SameLetter(const CurrentMessage& a, const CurrentMessage& b) {
    if (a.mode != b.mode || a.subject != b.subject) return false;
    // Only the body of the letter's own mode is compared, so a text letter with a different HTML
    // body still counts as the same.
    return a.mode == "html" ? a.htmlBody == b.htmlBody : a.textBody == b.textBody;
}

}  // namespace

// `audience.addresses` and `audience.settled` are read by the request's recipient positions, so
// both need at least as many entries as the request has recipients. Journal addresses are matched
// to them letter case aside (ASCII).
EarlierReceivers FindEarlierReceivers(const DataFolder& folder, const SendRequest& request,
                                      const SendAudience& audience) {
    EarlierReceivers e;
    e.had.assign(request.recipients.size(), false);
    const CurrentMessage letter = LetterOf(request).message;
    StringIndex index(audience.addresses.size(), StringIndex::Case::IgnoreAscii);
    for (const std::string& a : audience.addresses)
        if (!a.empty()) index.insert(a);
    std::vector<bool> hadId(index.size(), false);
    std::string scratch;
    ForEachJournal(folder, request.profileId, [&](const std::string&, const JournalContent& j) {
        if (!SameLetter(j.letter.message, letter)) return;
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            const auto& o = j.last[i];
            // A letter handed over with no reply (Unknown or Attempt) counts as possibly received,
            // as Sent does.
            if (!o || (o->kind != Outcome::Sent && o->kind != Outcome::Unknown && o->kind != Outcome::Attempt))
                continue;
            const std::string address = JournalAddress(j, i, scratch);
            if (address.empty()) continue;
            const std::uint32_t id = index.find(address);
            if (id == StringIndex::kMissing) continue;
            hadId[id] = true;
            // `newest` covers every matched journal entry, including those of recipients that the
            // settled check below leaves out.
            e.newest = std::max(e.newest, o->time);
        }
    });
    for (std::size_t k = 0; k < e.had.size(); ++k) {
        // Recipients already settled in this send are left out of `had` and `count`.
        if (audience.settled[k] != Outcome::NotTried) continue;  // not sent to anyway
        const std::uint32_t id = index.find(audience.addresses[k]);
        if (id != StringIndex::kMissing && hadId[id]) {
            e.had[k] = true;
            ++e.count;
        }
    }
    return e;
}

void DropEarlierReceivers(SendRequest& request, const EarlierReceivers& earlier) {
    Lines kept;
    // Recipients past the end of `had` are kept; the order of the kept ones is unchanged.
    kept.reserve(request.recipients.size() - earlier.count);
    for (std::size_t k = 0; k < request.recipients.size(); ++k)
        if (k >= earlier.had.size() || !earlier.had[k]) kept.push_back(std::move(request.recipients[k]));
    request.recipients = std::move(kept);
    // The places matched the recipients as they were, and after dropping some they no longer line
    // up.
    request.places.clear();
}

// The journal holds every recipient of the request; `at` is written as decimal seconds in the
// "scheduled" event.
std::string ScheduleSend(const DataFolder& folder, const SendRequest& request, std::int64_t at, TimePoint now) {
    const std::unique_ptr<SendJournal> journal =
        SendJournal::Create(folder, LetterOf(request), request.recipients, now);
    journal->event(JournalEvent::Scheduled, std::to_string(at));
    return journal->path();
}

std::string_view ScheduleStateWord(ScheduleState s) {
    switch (s) {
        case ScheduleState::Waiting:
            return "waiting";
        case ScheduleState::Due:
            return "due";
        case ScheduleState::Interrupted:
            return "interrupted";
        case ScheduleState::Running:
            return "running";
        case ScheduleState::Paused:
            return "paused";
        case ScheduleState::Ended:
            return "ended";
        case ScheduleState::Cancelled:
            return "cancelled";
    }
    // Reached only for a value outside the enum.
    return "waiting";
}

namespace {

std::string FolderOfPath(const std::string& path) {
    // Cuts at the last '/'; a path with none comes back whole. Applied twice it climbs two levels,
    // so "a/b/c" gives "a".
    return path.substr(0, path.rfind('/'));
}

}  // namespace

// Any exception from TakeRunLock gives null, so a lock held elsewhere and a lock that failed for
// another reason look the same here.
std::unique_ptr<FolderLock> TryRunLock(const std::string& journalPath) {
    try {
        return TakeRunLock(journalPath);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<ScheduledSend> DueSends(const DataFolder& folder, std::string_view profileId, std::int64_t now) {
    std::vector<ScheduledSend> due;
    for (ScheduledSend& s : ScheduledSends(folder, profileId, now))
        if (s.state == ScheduleState::Due || s.state == ScheduleState::Interrupted) due.push_back(std::move(s));
    return due;
}

std::unique_ptr<FolderLock> ClaimDueSend(const DataFolder& folder, const ScheduledSend& send, std::int64_t now) {
    std::unique_ptr<FolderLock> lock = TryRunLock(send.path);
    if (!lock) return nullptr;  // another runner has it
    // While this process holds the lock, ScheduledSends cannot take it for a started send, so such
    // a send reads as Running here. Waiting, ended or cancelled sends give null, and the lock is
    // released as it goes out of scope.
    for (const ScheduledSend& again : ScheduledSends(folder, send.profileId, now))
        if (again.path == send.path &&
            (again.state == ScheduleState::Due || again.state == ScheduleState::Interrupted ||
             again.state == ScheduleState::Running))  // Running: the lock this process holds
            return lock;
    return nullptr;
}

std::vector<ScheduledSend> ScheduledSends(const DataFolder& folder, std::string_view profileId, std::int64_t now) {
    std::vector<ScheduledSend> out;
    ForEachJournal(folder, profileId, [&](const std::string& path, const JournalContent& j) {
        // A journal with no scheduled time is not a scheduled send.
        if (j.scheduledAt == 0) return;
        ScheduledSend s;
        s.path = path;
        // With no '/' in the path, rfind gives npos, and npos + 1 wraps to 0, so the name is the
        // whole path.
        s.name = path.substr(path.rfind('/') + 1);
        s.profileId = j.letter.profileId;
        s.subject = j.letter.message.subject;
        s.at = j.scheduledAt;
        s.recipients = j.recipients.size();
        const JournalEvent e = j.lastEvent;
        if (j.cancelled) {
            s.state = ScheduleState::Cancelled;
        } else if (e == JournalEvent::Scheduled) {
            // Due from the very second: at 1000 and now 1000 gives Due.
            s.state = now >= j.scheduledAt ? ScheduleState::Due : ScheduleState::Waiting;
        } else if (EndsTheSend(e)) {
            s.state = ScheduleState::Ended;
        } else {
            // Started, resumed or paused: running while a runner holds its lock.
            const std::unique_ptr<FolderLock> lock = TryRunLock(path);
            if (!lock) {
                s.state = ScheduleState::Running;
            } else if (e == JournalEvent::Paused) {
                // A pause that is over reads as Interrupted, so DueSends takes it up again.
                s.state = now >= j.pausedUntil ? ScheduleState::Interrupted : ScheduleState::Paused;
            } else {
                // Started or resumed with no runner: recipients not tried yet mean it was cut off;
                // with none left it reads as ended, even if no closing event was written.
                s.state = j.counts().notTried > 0 ? ScheduleState::Interrupted : ScheduleState::Ended;
            }
        }
        out.push_back(std::move(s));
    });
    return out;
}

bool Unschedule(const std::string& journalPath, std::int64_t now) {
    // Held through the check and the appended event, so no runner can start the send in between.
    // The data folder lies two levels above the journal, and the empty profile id reads every
    // profile.
    const std::unique_ptr<FolderLock> running = TakeRunLock(journalPath);  // not while a runner has it
    for (const ScheduledSend& s : ScheduledSends(DataFolder(FolderOfPath(FolderOfPath(journalPath))), {}, now))
        if (s.path == journalPath && (s.state == ScheduleState::Waiting || s.state == ScheduleState::Due)) {
            SendJournal(journalPath).event(JournalEvent::Cancelled);
            return true;
        }
    return false;
}

bool Reschedule(const std::string& journalPath, std::int64_t at, std::int64_t now) {
    const std::unique_ptr<FolderLock> running = TakeRunLock(journalPath);  // not while a runner has it
    for (const ScheduledSend& s : ScheduledSends(DataFolder(FolderOfPath(FolderOfPath(journalPath))), {}, now))
        if (s.path == journalPath && (s.state == ScheduleState::Waiting || s.state == ScheduleState::Due)) {
            // Appends a second "scheduled" event with the new time; the journal keeps the earlier
            // one.
            SendJournal(journalPath).event(JournalEvent::Scheduled, std::to_string(at));
            return true;
        }
    return false;
}

}  // namespace listora
