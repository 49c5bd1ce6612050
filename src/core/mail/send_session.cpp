/*
 * Bridges a send request and its journal. LetterOf copies the request's letter into journal form,
 * AttachJournal routes each attempt and recipient outcome to the journal, and CloseJournal writes
 * the closing event. GoOnRequest rebuilds a request from a read journal, choosing recipients by
 * their last outcome, and SignLinks adds the profile's link secret. RecentSends gathers one
 * server's send times from every journal in the sends folder.
 */
#include "mail/send_session.h"

#include <dirent.h>

#include "mail/personalise.h"
#include "server/site_keys.h"
#include "text/strings.h"

namespace listora {

JournalLetter LetterOf(const SendRequest& r) {
    JournalLetter l;
    l.imported = r.list == SendList::Imported;
    l.message = r.message;
    // An HTML message without a body gets one built from its template, so the journal keeps the
    // page itself rather than relying on the template later.
    if (l.message.mode == "html" && l.message.htmlBody.empty())
        l.message.htmlBody = BuildTemplate(r.message, "<!=account>", "<!=profile>").body;
    l.login = r.login;
    l.profileId = r.profileId;
    l.scriptUrl = r.scriptUrl;
    l.structure = r.structure;
    l.serverId = r.server.ID;
    l.serverName = r.server.name;
    return l;
}

void AttachJournal(SendRequest& r, SendJournal& journal) {
    // An empty journal tag leaves the request's own tag unchanged.
    if (!journal.idTag().empty()) r.idTag = journal.idTag();
    r.onAttempt = [&journal](std::size_t place) { journal.attempt(place); };
    r.onOutcome = [&journal](std::size_t place, const RecipientOutcome& o) { journal.outcome(place, o); };
}

void CloseJournal(SendJournal& journal, const SendOutcome& out, bool stoppedByUser) {
    std::string name = "finished";
    // Failure outranks a pause, and a pause outranks a user stop; a user stop with nothing left
    // untried is still "finished".
    if (!out.stoppedBecause.empty()) {
        name = "failed";
    } else if (out.pausedUntil > 0) {
        name = "paused";
    } else if (stoppedByUser && out.notTried > 0) {
        name = "stopped";
    }
    std::string detail = out.summary();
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
    // With last outcomes {none, Temporary, Permanent, Sent}: Resume takes place 0, RetryTemporary
    // takes 1, RetryFailed takes 1 and 2. Sent and other kinds are never taken.
    for (std::size_t i = 0; i < j.recipients.size(); ++i) {
        const auto& o = j.last[i];
        bool take = false;
        if (how == GoOn::Resume) {
            take = !o.has_value();
        } else if (o) {
            take = o->kind == OutcomeKind::Temporary ||
                   (how == GoOn::RetryFailed && o->kind == OutcomeKind::Permanent);
        }
        if (!take) continue;
        r.recipients.push_back(j.recipients[i]);
        // The journal index goes with each recipient, so the new send's outcomes land on the same
        // entries.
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
}

std::vector<std::int64_t> RecentSends(const DataFolder& folder, const std::string& serverId,
                                      std::int64_t since) {
    std::vector<std::int64_t> times;
    const std::string dir = SendsFolder(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return times;
    Lines paths;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Only names ending in ".journal" with at least one character before it are read.
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0) paths.push_back(PathJoin(dir, name));
    }
    ::closedir(d);
    for (const std::string& p : paths) {
        JournalContent j;
        try {
            j = ReadJournal(p);
        } catch (...) {
            continue;  // a journal that cannot be read counts nothing
        }
        // Times come back in directory order and are not sorted.
        if (!j.valid || j.letter.serverId != serverId) continue;
        for (std::int64_t t : j.sentTimes)
            if (t >= since) times.push_back(t);
    }
    return times;
}

}  // namespace listora
