#include "core/send/send_service.h"

#include <algorithm>

#include "core/letter/personalise.h"
#include "core/send/journal_index.h"
#include "core/store/site_keys.h"
#include "core/text/clock.h"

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

JournalEvent EndOf(const SendOutcome& out, bool stoppedByUser) {
    if (!out.stoppedBecause.empty()) return JournalEvent::Failed;
    if (out.pausedUntil > 0) return JournalEvent::Paused;
    if (out.stopped || (stoppedByUser && out.counts.notTried > 0)) return JournalEvent::Stopped;
    return JournalEvent::Finished;
}

void CloseJournal(SendJournal& journal, const SendOutcome& out, bool stoppedByUser) {
    std::string detail = out.counts.summary();
    if (!out.stoppedBecause.empty()) detail += " " + out.stoppedBecause;
    if (out.peakConnections > 0) journal.connections(out.peakConnections, out.connectionLimit);
    journal.event(EndOf(out, stoppedByUser), detail, out.pausedUntil);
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
    const std::int64_t since = (request.time ? *request.time : SystemTime()).seconds() - 86400;
    if (request.pool.size() > 1) {
        request.poolEarlierSends.clear();
        for (const RSMTPHost& h : request.pool) request.poolEarlierSends.push_back(RecentSends(folder, h.ID, since));
    } else {
        request.earlierSends = RecentSends(folder, ServersOf(request).front().ID, since);
    }
}

namespace {

// Attaches the journal to a part of a run and notes, in `settled` (one byte per recipient of the
// run, each written by the one thread that settles it), who got an outcome in it.
void AttachRun(SendRequest& part, SendJournal& journal, const std::vector<std::size_t>& places,
               std::vector<std::uint8_t>& settled) {
    AttachJournal(part, journal);
    part.onOutcome = [&journal, &places, &settled](std::size_t place, const RecipientOutcome& o) {
        journal.outcome(place, o);
        if (o.kind == Outcome::NotTried) return;
        const auto at = std::lower_bound(places.begin(), places.end(), place);
        if (at != places.end() && *at == place) settled[static_cast<std::size_t>(at - places.begin())] = 1;
    };
}

}  // namespace

SendOutcome RunJournaledSend(const DataFolder& folder, SendRequest request, SendJournal& journal,
                             const SendWatch& watch, const std::atomic<bool>* stop, std::chrono::seconds waitPauses) {
    // Every recipient of this run with its place in the journal (in ascending order, as a send
    // that goes on takes them), and whether this run settled it.
    std::vector<std::size_t> places = request.places;
    if (places.empty())
        for (std::size_t k = 0; k < request.recipients.size(); ++k) places.push_back(k);
    std::vector<std::uint8_t> settled(places.size(), 0);
    const SendRequest base = request;
    AttachRun(request, journal, places, settled);
    CountRecentSends(folder, request);
    SendOutcome out = RunSend(request, watch.progress, stop);
    auto stopped = [&] { return stop && stop->load(); };
    const TimeSource& time = request.time ? *request.time : SystemTime();
    while (out.pausedUntil > 0 && !stopped()) {
        if (out.pausedUntil - time.seconds() > waitPauses.count()) break;
        if (watch.pausing) watch.pausing(out.pausedUntil);
        try {
            journal.event(JournalEvent::Paused, out.counts.summary(), out.pausedUntil);
        } catch (const std::exception&) {
            // Only the note of the wait is missing; the run holds the send meanwhile.
        }
        time.sleepUntil(out.pausedUntil, stop);
        if (stopped()) break;
        // The rest of this run: its recipients that got no outcome yet (a retry's as a resume's).
        SendRequest rest = base;
        rest.recipients.clear();
        rest.places.clear();
        for (std::size_t k = 0; k < places.size(); ++k)
            if (!settled[k]) {
                rest.recipients.push_back(base.recipients[k]);
                rest.places.push_back(places[k]);
            }
        AttachRun(rest, journal, places, settled);
        CountRecentSends(folder, rest);
        try {
            journal.event(JournalEvent::Resumed, std::to_string(rest.recipients.size()));
        } catch (const std::exception&) {
        }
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
    v.whole = whole;
    v.earlierUnknown = whole.unknown > c.unknown ? whole.unknown - c.unknown : 0;
    // A resume that went well after an earlier run's refusals did not send the whole letter.
    v.allArrived = c.sent > 0 && whole.failed() == 0 && whole.notTried == 0 && whole.unknown == 0;
    return v;
}

PreparedSend::~PreparedSend() = default;

SendOutcome PreparedSend::run(const DataFolder& folder, const SendWatch& watch, const std::atomic<bool>* stop,
                              std::chrono::seconds waitPauses) {
    if (opening_ != JournalEvent::None) journal_->event(opening_, openingDetail_);
    opening_ = JournalEvent::None;
    return RunJournaledSend(folder, std::move(request), *journal_, watch, stop, waitPauses);
}

PreparedSend StartSend(const DataFolder& folder, SendRequest request, TimePoint now) {
    PreparedSend p;
    p.journal_ = SendJournal::Create(folder, LetterOf(request), request.recipients, now);
    p.request = std::move(request);
    return p;
}

GoOnSend GoOnSend::Prepare(const DataFolder& folder, const std::string& path, GoOn how, const ProfileForSend& profile) {
    // One runner a send: the journal is read under its lock, held to the end of the run.
    std::unique_ptr<FolderLock> lock = TakeRunLock(path);
    return Plan(folder, path, how, profile, std::move(lock), false, 0);
}

GoOnSend GoOnSend::PrepareDue(const DataFolder& folder, const std::string& path, std::unique_ptr<FolderLock> claimed,
                              const ProfileForSend& profile, std::int64_t now) {
    return Plan(folder, path, GoOn::Resume, profile, std::move(claimed), true, now);
}

GoOnSend GoOnSend::Plan(const DataFolder& folder, const std::string& path, GoOn how, const ProfileForSend& profile,
                        std::unique_ptr<FolderLock> lock, bool due, std::int64_t now) {
    GoOnSend g;
    g.journal = ReadJournal(path);
    const JournalContent& j = g.journal;
    if (!j.valid) {
        g.refusal = path + ": not a complete send journal.";
        return g;
    }
    const bool notStarted = j.scheduledAt > 0 && j.lastEvent == JournalEvent::Scheduled;
    // A scheduled send goes at its time (or when its time is changed), not on a resume.
    if (j.cancelled || (notStarted && !due)) {
        g.refusal = j.cancelled ? "This send was cancelled before it started."
                                : "This send is scheduled and has not started: it goes at its time "
                                  "(or change the time with 'reschedule').";
        return g;
    }
    if (!profile.servers || profile.servers->empty()) {
        g.refusal = "There is no SMTP server to send through.";
        return g;
    }
    SendRequest r = GoOnRequest(j, how);
    if (r.recipients.empty()) {
        g.nothingLeft = true;
        g.refusal =
            how == GoOn::Resume ? "Every recipient of this send was tried." : "No recipient of this send was refused.";
        return g;
    }
    SignLinks(r, folder);
    r.server = ServerOfJournal(*profile.servers, j);
    if (!j.letter.poolIds.empty()) {
        std::vector<RSMTPHost> pool = PoolOfJournal(*profile.servers, j);
        r.server = pool.front();
        if (pool.size() > 1) r.pool = std::move(pool);
    }
    r.skip = profile.skip;
    if (j.letter.imported) r.subscriberRecords = profile.subscribers;

    PreparedSend p;
    p.lock_ = std::move(lock);
    p.journal_ = std::make_unique<SendJournal>(path);
    if (due && notStarted) {
        const std::int64_t late = now - j.scheduledAt;
        p.opening_ = JournalEvent::Started;
        p.openingDetail_ = late > 90 ? "late " + std::to_string(late) + " s" : "on time";
    } else {
        p.opening_ = how == GoOn::Resume ? JournalEvent::Resumed : JournalEvent::Retry;
        p.openingDetail_ = std::to_string(r.recipients.size());
    }
    p.request = std::move(r);
    g.send.emplace(std::move(p));
    return g;
}

}  // namespace listora
