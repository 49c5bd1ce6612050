// The bounce mailbox and the bounce check of the open profile.
#include "core/workspace.h"

#include "core/text/strings.h"

namespace listora {

// Reads the open profile's mailbox by passing openId_ to mailboxOf.
BounceMailbox Workspace::mailbox() const {
    return mailboxOf(openId_);
}

BounceMailbox Workspace::mailboxOf(std::string_view id) const {
    return LoadMailbox(folder_.file(MailboxFileName(id)));
}

void Workspace::setMailbox(const BounceMailbox& mailbox, std::string_view id) const {
    prepareFolder();
    // An empty id stands for the open profile, so setMailbox(m, "") writes the open profile's
    // mailbox file. The folder is prepared first so that the file has somewhere to go.
    SaveMailbox(folder_.file(MailboxFileName(id.empty() ? std::string_view(openId_) : id)), mailbox);
}

// Takes a copy of the workspace state for a BounceCheck. Only the suppressed addresses are carried
// over, without their dates and reasons, and the time is given in whole seconds since the epoch.
BounceInputs Workspace::bounceInputs(const MailboxLimits& limits) const {
    BounceInputs in;
    in.mailbox = mailbox();
    in.limits = limits;
    in.folder = folder_;
    in.profileId = openId_;
    in.subscribers = subscribers;
    for (const SuppressedAddress& e : suppressed_.entries()) in.suppressed.push_back(e.address);
    in.now = std::chrono::duration_cast<std::chrono::seconds>(env_.now().time_since_epoch()).count();
    return in;
}

// Returns how many entries the list newly took. Addresses are lowercased before they are added.
// suppressionDirty_ is set only when at least one was taken.
std::size_t Workspace::suppress(const std::vector<SuppressedAddress>& entries) {
    std::size_t changed = 0;
    // With no entries, the lists are never touched through changeLists.
    if (entries.empty()) return 0;
    changeLists([&](bool) {
        for (const SuppressedAddress& e : entries)
            if (suppressed_.add(ToLowerAscii(e.address), e.date, e.reason)) ++changed;
        if (changed) suppressionDirty_ = true;
    });
    return changed;
}

Workspace::BounceRun Workspace::checkBounces(const MailboxLimits& limits, bool dryRun,
                                             const std::function<void(std::size_t, std::size_t)>& progress,
                                             const std::atomic<bool>* cancel) {
    BounceCheck check(bounceInputs(limits), cancel);
    check.read(progress);
    BounceRun run{check.counts(), check.details(), check.reports(), check.senderRefusals(), check.senderVerdict()};
    // A dry run returns the check's findings without writing any suppressions or recording the
    // messages as handled.
    if (dryRun) return run;
    // The suppressions are on disk before anything marks the messages handled.
    run.counts.suppressed = suppress(check.toSuppress());
    check.record();
    return run;
}

std::vector<ReviewEntry> Workspace::reviewedReports() const {
    return LoadReview(folder_, openId_);
}

// Places past the end of the review list are skipped, and only the places that were taken are
// removed. For example, cause "spam" with status "5.7.1" and no words gives the reason "reported
// spam 5.7.1 (confirmed by you)" for each of the entry's addresses.
std::size_t Workspace::acceptReports(const std::vector<std::size_t>& places) {
    const std::vector<ReviewEntry> all = reviewedReports();
    const std::string date = FormatRecordDate(env_.now());
    std::vector<SuppressedAddress> entries;
    std::vector<std::size_t> taken;
    for (std::size_t p : places) {
        if (p >= all.size()) continue;
        taken.push_back(p);
        const ReviewEntry& e = all[p];
        const std::string reason = "reported " + e.cause + (e.status.empty() ? "" : " " + e.status) +
                                   (e.words.empty() ? "" : " " + e.words) + " (confirmed by you)";
        for (const std::string& a : e.addresses) entries.push_back({a, date, reason});
    }
    // The suppressions are on disk before the reports leave the list.
    const std::size_t added = suppress(entries);
    RemoveFromReview(folder_, openId_, taken);
    return added;
}

void Workspace::dismissReports(const std::vector<std::size_t>& places) {
    RemoveFromReview(folder_, openId_, places);
}

PreflightInputs Workspace::preparePreflight(SendList list, TransportSettings transport, MailboxLimits limits) const {
    PreflightInputs in;
    // The empty second argument means the request is prepared without a selection.
    in.request = prepareSend(list, {}, std::move(transport));
    in.sample = testSample(list);
    in.mailbox = mailbox();
    in.limits = std::move(limits);
    return in;
}

std::string Workspace::sampleLetter(SendList list, const std::vector<std::size_t>& rows,
                                    const CurrentMessage* letter) const {
    const Lines& lines = list == SendList::Subscribers ? subscribers : imported;
    RPostUnit sample = testSample(list);
    // The first row that is in range becomes the sample. When none is, the list's test sample is
    // used.
    for (std::size_t row : rows) {
        if (row >= lines.size()) continue;
        sample =
            list == SendList::Subscribers ? TextToPostUnit(lines[row]) : RecordOfListLine(lines[row], &subscribers);
        break;
    }
    SendRequest request = prepareSend(list, {}, {});
    // With no letter given, the message that prepareSend filled in is kept.
    if (letter) request.message = *letter;
    return SampleLetterBytes(request, sample.email, sample);
}

}  // namespace listora
