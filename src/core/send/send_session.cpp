#include "core/send/send_session.h"

#include <map>
#include <thread>

#include "core/letter/personalise.h"
#include "core/store/post_unit.h"
#include "core/store/site_keys.h"
#include "core/text/address.h"
#include "core/text/clock.h"
#include "core/text/string_index.h"
#include "core/text/strings.h"

namespace listora {

JournalLetter LetterOf(const SendRequest& r) {
    JournalLetter l;
    l.imported = r.list == SendList::Imported;
    l.message = r.message;
    // The page and its given text as written: a resume builds the letter from them as the first
    // run did (its pictures from the page's folder).
    if (l.message.mode == "html") {
        if (l.message.htmlBody.empty()) l.message.htmlBody = HtmlPageOf(r.message);
        if (l.message.htmlText.empty()) l.message.htmlText = GivenTextOf(r.message);
    }
    l.login = r.login;
    l.profileId = r.profileId;
    l.scriptUrl = r.scriptUrl;
    l.structure = r.structure;
    const std::vector<RSMTPHost> servers = ServersOf(r);
    l.serverId = servers.front().ID;
    l.serverName = servers.front().name;
    if (servers.size() > 1)
        for (const RSMTPHost& h : servers) {
            l.poolIds.push_back(h.ID);
            l.poolNames.push_back(h.name);
        }
    return l;
}

void AttachJournal(SendRequest& r, SendJournal& journal) {
    if (!journal.idTag().empty()) r.idTag = journal.idTag();
    Lines ids;
    for (const RSMTPHost& h : ServersOf(r)) ids.push_back(h.ID);
    r.onAttempt = [&journal, ids = std::move(ids)](std::size_t place, std::size_t server) {
        journal.attempt(place, server < ids.size() ? ids[server] : std::string());
    };
    r.onOutcome = [&journal](std::size_t place, const RecipientOutcome& o) { journal.outcome(place, o); };
}

void CloseJournal(SendJournal& journal, const SendOutcome& out, bool stoppedByUser) {
    std::string name = "finished";
    if (!out.stoppedBecause.empty()) {
        name = "failed";
    } else if (out.pausedUntil > 0) {
        name = "paused";
    } else if (out.stopped || (stoppedByUser && out.counts.notTried > 0)) {
        name = "stopped";
    }
    std::string detail = out.counts.summary();
    if (!out.stoppedBecause.empty()) detail += " " + out.stoppedBecause;
    if (out.pausedUntil > 0) detail += " until " + std::to_string(out.pausedUntil);
    if (out.peakConnections > 0) journal.connections(out.peakConnections, out.connectionLimit);
    journal.event(name, detail);
}

SendRequest GoOnRequest(const JournalContent& j, GoOn how) {
    SendRequest r;
    r.list = j.letter.imported ? SendList::Imported : SendList::Subscribers;
    r.message = j.letter.message;
    r.login = j.letter.login;
    r.profileId = j.letter.profileId;
    r.scriptUrl = j.letter.scriptUrl;
    r.structure = j.letter.structure;
    r.idTag = j.letter.idTag;
    for (std::size_t i = 0; i < j.recipients.size(); ++i) {
        const auto& o = j.last[i];
        bool take = false;
        if (how == GoOn::Resume) {
            take = !o.has_value();
        } else if (o) {
            take = o->kind == Outcome::Temporary || (how == GoOn::RetryFailed && o->kind == Outcome::Permanent);
        }
        if (!take) continue;
        r.recipients.push_back(j.recipients[i]);
        r.places.push_back(i);
    }
    return r;
}

void SignLinks(SendRequest& r, const DataFolder& folder) {
    try {
        r.linkSecret = LinkSecretOf(folder, r.profileId);
    } catch (const std::exception&) {
        // Unsigned links still work: the site asks the person to confirm by mail.
    }
    try {
        r.reportKey = ReportKeyOf(folder, r.profileId);
    } catch (const std::exception&) {
        // Unsigned letters still go; their reports are listed for review instead of acted on.
    }
}

std::vector<std::int64_t> RecentSends(const DataFolder& folder, const std::string& serverId, std::int64_t since) {
    std::vector<std::int64_t> times;
    ForEachJournal(folder, {}, [&](const std::string&, const JournalContent& j) {
        for (std::size_t k = 0; k < j.sentTimes.size(); ++k)
            if (j.sentTimes[k] >= since && JournalSentServer(j, k) == serverId) times.push_back(j.sentTimes[k]);
    });
    return times;
}

RSMTPHost ServerOfJournal(const SmtpServerList& servers, const JournalContent& j) {
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (servers.at(i).ID == j.letter.serverId) return servers.at(i);
    return ChooseServer(servers);
}

std::vector<RSMTPHost> PoolOfJournal(const SmtpServerList& servers, const JournalContent& j) {
    std::vector<RSMTPHost> pool;
    for (const std::string& id : j.letter.poolIds)
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (servers.at(i).ID == id) pool.push_back(servers.at(i));
    if (pool.empty()) pool.push_back(ServerOfJournal(servers, j));
    return pool;
}

void CountRecentSends(const DataFolder& folder, SendRequest& request) {
    const std::int64_t since = NowSeconds() - 86400;
    if (request.pool.size() > 1) {
        request.poolEarlierSends.clear();
        for (const RSMTPHost& h : request.pool) request.poolEarlierSends.push_back(RecentSends(folder, h.ID, since));
    } else {
        request.earlierSends = RecentSends(folder, ServersOf(request).front().ID, since);
    }
}

GoOnPlan PlanGoOn(const DataFolder& folder, const SmtpServerList& servers, const std::string& path, GoOn how) {
    GoOnPlan plan;
    plan.journal = ReadJournal(path);
    if (!plan.journal.valid) {
        plan.refusal = path + ": not a complete send journal.";
        return plan;
    }
    // A scheduled send goes at its time (or when its time is changed), not on a resume.
    if (plan.journal.scheduledAt > 0 && (plan.journal.cancelled || plan.journal.lastEvent == "scheduled")) {
        plan.refusal = plan.journal.cancelled ? "This send was cancelled before it started."
                                              : "This send is scheduled and has not started: it goes at its time "
                                                "(or change the time with 'reschedule').";
        return plan;
    }
    plan.request = GoOnRequest(plan.journal, how);
    if (plan.request.recipients.empty()) {
        plan.nothingLeft = true;
        plan.refusal =
            how == GoOn::Resume ? "Every recipient of this send was tried." : "No recipient of this send was refused.";
        return plan;
    }
    SignLinks(plan.request, folder);
    plan.request.server = ServerOfJournal(servers, plan.journal);
    if (!plan.journal.letter.poolIds.empty()) {
        std::vector<RSMTPHost> pool = PoolOfJournal(servers, plan.journal);
        plan.request.server = pool.front();
        if (pool.size() > 1) plan.request.pool = std::move(pool);
    }
    return plan;
}

SendOutcome RunJournaledSend(const DataFolder& folder, SendRequest request, SendJournal& journal,
                             const SendWatch& watch, const std::atomic<bool>* stop, std::chrono::seconds waitPauses) {
    const std::function<void(int, int)> connections = request.onConnections;
    AttachJournal(request, journal);
    CountRecentSends(folder, request);
    SendOutcome out = RunSend(request, watch.progress, stop);
    auto stopped = [&] { return stop && stop->load(); };
    while (out.pausedUntil > 0 && !stopped()) {
        const std::int64_t wait = out.pausedUntil - NowSeconds();
        if (wait > waitPauses.count()) break;
        if (watch.pausing) watch.pausing(out.pausedUntil);
        for (std::int64_t i = 0; i < wait * 10 && !stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The rest of this send, as a resume would take it.
        SendRequest rest = GoOnRequest(ReadJournal(journal.path()), GoOn::Resume);
        rest.server = request.server;
        rest.pool = request.pool;
        rest.onRelays = request.onRelays;
        rest.transport = request.transport;
        rest.skip = request.skip;
        rest.subscriberRecords = request.subscriberRecords;
        rest.linkSecret = request.linkSecret;
        rest.reportKey = request.reportKey;
        rest.retryWaits = request.retryWaits;
        rest.retryWithin = request.retryWithin;
        rest.onConnections = connections;
        rest.onRetryWait = request.onRetryWait;
        AttachJournal(rest, journal);
        CountRecentSends(folder, rest);
        const SendOutcome more = RunSend(rest, watch.progress, stop);
        // The rest were this run's not tried: they are counted again by the run that took them.
        out.counts.notTried = 0;
        out.counts += more.counts;
        out.failures.insert(out.failures.end(), more.failures.begin(), more.failures.end());
        out.stoppedBecause = more.stoppedBecause;
        out.stopped = more.stopped;
        out.pausedUntil = more.pausedUntil;
        out.peakConnections = std::max(out.peakConnections, more.peakConnections);
        out.connectionLimit = std::max(out.connectionLimit, more.connectionLimit);
    }
    try {
        CloseJournal(journal, out, stopped());
    } catch (const std::exception&) {
        // The outcomes are in the journal already; only its closing line is missing.
    }
    return out;
}

SendVerdict JudgeSend(const SendOutcome& out, const std::string& journalPath) {
    SendVerdict v;
    const Counts& c = out.counts;
    Counts whole = c;
    try {
        if (const JournalContent j = ReadJournal(journalPath); j.valid) whole = j.counts();
    } catch (const std::exception&) {
    }
    v.earlierUnknown = whole.unknown > c.unknown ? whole.unknown - c.unknown : 0;
    // A resume that went well after an earlier run's refusals did not send the whole letter.
    v.allArrived = c.sent > 0 && whole.failed() == 0 && whole.notTried == 0 && whole.unknown == 0;
    return v;
}

Lines FailureReasons(const std::string& journalPath, const Lines& log) {
    Lines reasons(log.size());
    if (journalPath.empty()) return reasons;
    try {
        const JournalContent j = ReadJournal(journalPath);
        std::map<std::string, std::string> why;
        std::string scratch;
        for (std::size_t i = 0; i < j.recipients.size(); ++i) {
            if (!j.last[i] || j.last[i]->kind == Outcome::Sent) continue;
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
    s.ended = SendStateWord(path, j);
    s.counts = j.counts();
    return s;
}

std::string SendStateWord(const std::string& journalPath, const JournalContent& j) {
    const std::string& e = j.lastEvent;
    if (e == "finished" || e == "stopped" || e == "failed" || j.cancelled) return e.empty() ? "cancelled" : e;
    if (const std::string runner = RunnerOf(journalPath); !runner.empty()) return "running in " + runner;
    return e.empty() ? "unfinished" : e;
}

FailedRecipients JournalFailures(const std::string& journalPath) {
    FailedRecipients f;
    const JournalContent j = ReadJournal(journalPath);
    std::string scratch;
    for (std::size_t i = 0; i < j.recipients.size(); ++i) {
        const auto& o = j.last[i];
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
    return a.mode == "html" ? a.htmlBody == b.htmlBody : a.textBody == b.textBody;
}

}  // namespace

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
            if (!o || (o->kind != Outcome::Sent && o->kind != Outcome::Unknown && o->kind != Outcome::Attempt))
                continue;
            const std::string address = JournalAddress(j, i, scratch);
            if (address.empty()) continue;
            const std::uint32_t id = index.find(address);
            if (id == StringIndex::kMissing) continue;
            hadId[id] = true;
            e.newest = std::max(e.newest, o->time);
        }
    });
    for (std::size_t k = 0; k < e.had.size(); ++k) {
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
    kept.reserve(request.recipients.size() - earlier.count);
    for (std::size_t k = 0; k < request.recipients.size(); ++k)
        if (k >= earlier.had.size() || !earlier.had[k]) kept.push_back(std::move(request.recipients[k]));
    request.recipients = std::move(kept);
    request.places.clear();
}

std::string ScheduleSend(const DataFolder& folder, const SendRequest& request, std::int64_t at, TimePoint now) {
    const std::unique_ptr<SendJournal> journal =
        SendJournal::Create(folder, LetterOf(request), request.recipients, now);
    journal->event("scheduled", std::to_string(at));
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
    return "waiting";
}

namespace {

std::string FolderOfPath(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

}  // namespace

std::unique_ptr<FolderLock> TryRunLock(const std::string& journalPath) {
    try {
        return TakeRunLock(journalPath);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool StillDue(const DataFolder& folder, const ScheduledSend& send, std::int64_t now) {
    for (const ScheduledSend& again : ScheduledSends(folder, send.profileId, now))
        if (again.path == send.path)
            return again.state == ScheduleState::Due || again.state == ScheduleState::Interrupted ||
                   again.state == ScheduleState::Running;  // Running: the lock this thread holds
    return false;
}

std::vector<ScheduledSend> ScheduledSends(const DataFolder& folder, std::string_view profileId, std::int64_t now) {
    std::vector<ScheduledSend> out;
    ForEachJournal(folder, profileId, [&](const std::string& path, const JournalContent& j) {
        if (j.scheduledAt == 0) return;
        ScheduledSend s;
        s.path = path;
        s.name = path.substr(path.rfind('/') + 1);
        s.profileId = j.letter.profileId;
        s.subject = j.letter.message.subject;
        s.at = j.scheduledAt;
        s.recipients = j.recipients.size();
        const std::string& e = j.lastEvent;
        if (j.cancelled) {
            s.state = ScheduleState::Cancelled;
        } else if (e == "scheduled") {
            s.state = now >= j.scheduledAt ? ScheduleState::Due : ScheduleState::Waiting;
        } else if (e == "finished" || e == "stopped" || e == "failed") {
            s.state = ScheduleState::Ended;
        } else {
            // Started, resumed or paused: running while a runner holds its lock.
            const std::unique_ptr<FolderLock> lock = TryRunLock(path);
            if (!lock) {
                s.state = ScheduleState::Running;
            } else if (e == "paused") {
                const std::size_t until = j.lastEventDetail.rfind("until ");
                const std::int64_t end =
                    until == std::string::npos ? 0 : std::atoll(j.lastEventDetail.c_str() + until + 6);
                s.state = now >= end ? ScheduleState::Interrupted : ScheduleState::Paused;
            } else {
                s.state = j.counts().notTried > 0 ? ScheduleState::Interrupted : ScheduleState::Ended;
            }
        }
        out.push_back(std::move(s));
    });
    return out;
}

bool Unschedule(const std::string& journalPath, std::int64_t now) {
    const std::unique_ptr<FolderLock> running = TakeRunLock(journalPath);  // not while a runner has it
    for (const ScheduledSend& s : ScheduledSends(DataFolder(FolderOfPath(FolderOfPath(journalPath))), {}, now))
        if (s.path == journalPath && (s.state == ScheduleState::Waiting || s.state == ScheduleState::Due)) {
            SendJournal(journalPath).event("cancelled");
            return true;
        }
    return false;
}

bool Reschedule(const std::string& journalPath, std::int64_t at, std::int64_t now) {
    const std::unique_ptr<FolderLock> running = TakeRunLock(journalPath);  // not while a runner has it
    for (const ScheduledSend& s : ScheduledSends(DataFolder(FolderOfPath(FolderOfPath(journalPath))), {}, now))
        if (s.path == journalPath && (s.state == ScheduleState::Waiting || s.state == ScheduleState::Due)) {
            SendJournal(journalPath).event("scheduled", std::to_string(at));
            return true;
        }
    return false;
}

}  // namespace listora
