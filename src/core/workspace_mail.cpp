// The current message and sending it from the open profile's lists.
#include <optional>

#include "core/send/send_session.h"
#include "core/store/post_unit.h"
#include "core/store/rows.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

#include "core/text/string_index.h"

namespace listora {

// Only rows inside the chosen list are counted; for example rows {0, 5, 99} against 10 lines give
// checked = 2. A failing CheckSend is returned as it is, and the pictures check runs only after it
// passes, sending the user back to preparing the message.
SendCheck Workspace::checkSend(SendList list, bool test, const std::vector<std::size_t>& rows, bool needServer) const {
    const Lines& lines = list == SendList::Subscribers ? subscribers : imported;
    std::size_t checked = 0;
    for (std::size_t row : rows)
        if (row < lines.size()) ++checked;
    const SendCheck check = CheckSend(list, test, lines.size(), checked, smtp, message, needServer);
    if (!check.ok()) return check;
    // The key is the text itself: it names the page or the pictures.
    if (std::string problem = MissingPicturesProblem(message); !problem.empty())
        return {std::move(problem), SendFollowUp::PrepareMessage};
    return check;
}

// With an empty rows vector the request has no recipients; sendTest relies on that.
// subscriberRecords points into this workspace's subscribers, so the workspace must outlive the
// request.
SendRequest Workspace::prepareSend(SendList list, const std::vector<std::size_t>& rows,
                                   TransportSettings transport) const {
    SendRequest r;
    r.list = list;
    r.recipients = SelectedEntries(list == SendList::Subscribers ? subscribers : imported, rows);
    r.message = message;
    r.login = openRecord_.login;
    r.profileId = openId_;
    r.scriptUrl = openRecord_.scriptURL;
    if (profileOpen_) SignLinks(r, folder_);
    r.structure = structure;
    if (list == SendList::Imported) r.subscriberRecords = &subscribers;
    // The servers ticked "use in sends" share the send; else the default server takes it.
    std::vector<RSMTPHost> pool = SendPool(smtp);
    // front() needs SendPool to return at least one server; with exactly one, r.pool stays unset
    // and only r.server is used.
    r.server = pool.front();
    if (pool.size() > 1) r.pool = std::move(pool);
    r.transport = std::move(transport);
    // The skip list is read when the request is made, so it includes what was on disk at that
    // moment.
    r.skip = skipAddresses();
    return r;
}

Lines Workspace::skipAddresses() const {
    // As on disk now, besides what memory holds: a check by another program may have brought
    // unsubscribers since this profile was read.
    Lines skip = unsubscribers;
    // Without an open profile there is no folder to read, so even the in-memory suppressions in
    // suppressed_ are left out. The list may hold duplicates.
    if (!profileOpen_) return skip;
    Lines onDisk;
    // A missing file leaves onDisk empty.
    ReadLinesIfExists(folder_.file(UnsubscribersFileName(openId_)), onDisk);
    skip.insert(skip.end(), onDisk.begin(), onDisk.end());
    const Lines inbox = ReadInbox(folder_.file(InboxFileName(openId_, ReceiveKind::Unsubscribers)));
    skip.insert(skip.end(), inbox.begin(), inbox.end());
    SuppressionList suppressed;
    suppressed.load(folder_.file(SuppressFileName(openId_)));
    for (const SuppressedAddress& e : suppressed.entries()) skip.push_back(e.address);
    for (const SuppressedAddress& e : suppressed_.entries()) skip.push_back(e.address);
    return skip;
}

// The reply address becomes the test address and is stored in the message, so later calls return
// it even if the reply address changes.
std::string Workspace::takeTestRecipient() {
    if (message.testEmail.empty()) message.testEmail = message.replyEmail;
    return message.testEmail;
}

// The record that fills a test message: the first line of the chosen list, or, when that list is
// empty, a new record built from the reply address, with the address as name when there is no
// reply name.
RPostUnit Workspace::testSample(SendList list) const {
    if (list == SendList::Imported && !imported.empty()) return RecordOfListLine(imported.front(), &subscribers);
    if (list == SendList::Subscribers && !subscribers.empty()) return TextToPostUnit(subscribers.front());
    RPostUnit r;
    NewPostUnit(r, env_.now());
    r.email = message.replyEmail;
    r.name = message.replyName.empty() ? message.replyEmail : message.replyName;
    return r;
}

std::string Workspace::sendTest(SendList list, const std::string& to, TransportSettings transport) const {
    return RunTestSend(prepareSend(list, {}, std::move(transport)), to, testSample(list));
}

// The folder is prepared first, so the log can be written before anything else has created it.
void Workspace::writeSendLog(const Lines& failures) const {
    prepareFolder();
    WriteLines(folder_.file(kSendLogFile), failures);
}

// A missing log file gives an empty list.
Lines Workspace::readSendLog() const {
    Lines lines;
    ReadLinesIfExists(folder_.file(kSendLogFile), lines);
    return lines;
}

}  // namespace listora

namespace listora {

// Rows outside the subscribers list are ignored, and the lookup ignores ASCII case. scratch is the
// buffer that PostUnitFieldValue fills with field 1, reused for every row.
std::size_t Workspace::mailableRows(const std::vector<std::size_t>& rows) const {
    const Lines addresses = skipAddresses();  // the index holds views into these
    StringIndex skip(addresses.size(), StringIndex::Case::IgnoreAscii);
    for (const std::string& a : addresses) skip.insert(a);
    std::string scratch;
    std::size_t n = 0;
    for (std::size_t row : rows)
        if (row < subscribers.size() &&
            skip.find(PostUnitFieldValue(subscribers[row], 1, scratch)) == StringIndex::kMissing)
            ++n;
    return n;
}

std::vector<std::size_t> Workspace::segmentRows(const Segment& segment) const {
    std::optional<SendHistory> history;
    // The send history is read from disk only when the segment needs it and a profile is open;
    // otherwise MatchingRows gets nullptr.
    if (NeedsHistory(segment) && profileOpen_) history = SendHistory::Read(folder_, openId_);
    return MatchingRows(subscribers, segment, history ? &*history : nullptr, env_.now());
}

}  // namespace listora
