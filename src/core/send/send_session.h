// A send with its journal: starting one, going on with one (resume, retry the failed), running it
// to its end or its pause, judging it, and what the journals say about a server's recent
// messages. The one place both faces run a send through; they only ask and show.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/send/journal.h"
#include "core/send/send_job.h"
#include "core/smtp/smtp_list.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"

namespace listora {

// The letter of a request as the journal keeps it (the HTML page read in).
JournalLetter LetterOf(const SendRequest& request);

// Wires the request's callbacks to the journal; the journal must outlive the send.
void AttachJournal(SendRequest& request, SendJournal& journal);

// Writes the end of a send: "finished", "stopped", "paused" or "failed", with the counts.
void CloseJournal(SendJournal& journal, const SendOutcome& outcome, bool stoppedByUser);

enum class GoOn {
    Resume,          // the recipients not tried yet
    RetryTemporary,  // the recipients refused with 4xx
    RetryFailed,     // those and the ones refused with 5xx
};

// The request that goes on with a journal's send, for the same letter and people: the chosen
// recipients with their places in the journal. Unknown ones are never taken.
SendRequest GoOnRequest(const JournalContent& journal, GoOn how);

// The profile's link secret and report key on the request, so that the letters carry signed
// unsubscribe links, Message-IDs and VERP senders; without them the letters still go.
void SignLinks(SendRequest& request, const DataFolder& folder);

// When messages went through the server `serverId` since `since` (seconds since the epoch), from
// every journal of the data folder.
std::vector<std::int64_t> RecentSends(const DataFolder& folder, const std::string& serverId, std::int64_t since);

// The server a send that goes on uses: the one its journal names while it is still on the list,
// else the default one.
RSMTPHost ServerOfJournal(const SmtpServerList& servers, const JournalContent& journal);

// The pool a send that goes on uses: the servers its journal names that are still on the list,
// else the one ServerOfJournal gives.
std::vector<RSMTPHost> PoolOfJournal(const SmtpServerList& servers, const JournalContent& journal);

// The request's servers' messages of the last day, from the journals, toward their caps.
void CountRecentSends(const DataFolder& folder, SendRequest& request);

// A send that goes on with a journal, prepared: the journal as read and the request for the same
// letter and people (the chosen recipients, signed links, the journal's server). `refusal` says
// why there is nothing to go on with; `nothingLeft` is true when the send simply has no recipient
// of that kind left.
struct GoOnPlan {
    JournalContent journal;
    SendRequest request;
    std::string refusal;
    bool nothingLeft = false;
};
GoOnPlan PlanGoOn(const DataFolder& folder, const SmtpServerList& servers, const std::string& path, GoOn how);

// What a journaled send tells while it runs: its progress, and a pause at a server's cap that it
// waits out.
struct SendWatch {
    std::function<void(std::size_t done, std::size_t total)> progress;
    std::function<void(std::int64_t until)> pausing;
};

// Runs `request` with its journal: attaches it, counts the server's messages of the last day
// toward its caps, waits out a pause at a cap that ends within `waitPauses` (then sends the rest
// as a resume would), and closes the journal. Returns the outcome of the whole run.
SendOutcome RunJournaledSend(const DataFolder& folder, SendRequest request, SendJournal& journal,
                             const SendWatch& watch, const std::atomic<bool>* stop,
                             std::chrono::seconds waitPauses = std::chrono::seconds(0));

// How a send stands as a whole after a run of it (a resume or retry is one part of a send).
struct [[nodiscard]] SendVerdict {
    bool allArrived = false;         // something was sent; in the whole send nothing failed or is unknown
    std::size_t earlierUnknown = 0;  // letters of earlier runs that got no reply
};
SendVerdict JudgeSend(const SendOutcome& outcome, const std::string& journalPath);

// How the newest send of a profile stands as a whole, for the offers to go on with it.
struct SendStanding {
    std::string path;  // its journal; empty when the profile has no readable send
    std::string subject;
    std::string ended;  // "finished", "stopped", "paused", "failed", or "unfinished"
    Counts counts;      // the whole send, every run of it
    std::size_t toResume() const { return counts.notTried; }
    std::size_t refused() const { return counts.temporary + counts.permanent; }
};
SendStanding NewestSend(const DataFolder& folder, const std::string& profileId);
// How a send stands for people: its last event, "running in process PID (started HH:MM)" while a
// runner holds it, or "unfinished" when none does and it has not ended.
std::string SendStateWord(const std::string& journalPath, const JournalContent& journal);

// The recipients of a send that did not get the letter for sure (refused, not one address,
// unknown), each with what its server said, from the send's journal. Throws FileError.
struct FailedRecipients {
    Lines who, why;
};
FailedRecipients JournalFailures(const std::string& journalPath);

// The recipients of a send whose address already had the same letter (subject and body) in an
// earlier send of the profile: sent, or handed to the server with no reply after it.
struct EarlierReceivers {
    std::vector<bool> had;    // per recipient of the request
    std::size_t count = 0;    // recipients the letter would go to that had it
    std::int64_t newest = 0;  // when the newest of those letters went (seconds since the epoch)
};
EarlierReceivers FindEarlierReceivers(const DataFolder& folder, const SendRequest& request,
                                      const SendAudience& audience);
// The request without the recipients that had the letter.
void DropEarlierReceivers(SendRequest& request, const EarlierReceivers& earlier);

// Sends set for a later time. A scheduled send is a journal like any other, the letter and its
// people frozen in it, with a "scheduled" event naming the time it is due; it starts as a resume
// of all its recipients would. While it runs its journal's run lock is held, so that a second
// runner leaves it alone and a send whose runner died is known and taken up again.
std::string ScheduleSend(const DataFolder& folder, const SendRequest& request, std::int64_t at, TimePoint now);

enum class ScheduleState {
    Waiting,      // not due yet
    Due,          // due, not started
    Interrupted,  // started, its runner gone before the end (or paused at a cap that is over)
    Running,      // a runner holds it
    Paused,       // paused at a server's cap that is not over
    Ended,        // finished, stopped, failed: nothing is done with it by itself
    Cancelled,
};
struct ScheduledSend {
    std::string path, name, profileId, subject;
    std::int64_t at = 0;
    std::size_t recipients = 0;
    ScheduleState state = ScheduleState::Waiting;
};
std::string_view ScheduleStateWord(ScheduleState state);  // "waiting", "due", ...

// The scheduled sends of a profile (every profile when `profileId` is empty), oldest first, as
// they stand at `now`.
std::vector<ScheduledSend> ScheduledSends(const DataFolder& folder, std::string_view profileId, std::int64_t now);

// The run lock of a journal (non-blocking; see TakeRunLock). Null when another runner holds it.
std::unique_ptr<FolderLock> TryRunLock(const std::string& journalPath);
// Under its run lock: whether a scheduled send found due is due still, as its journal says now
// (another runner may have ended it in between).
bool StillDue(const DataFolder& folder, const ScheduledSend& send, std::int64_t now);

// Cancels a scheduled send that has not started, or sets it to another time, under its run lock;
// false when it has started, ended or is not a scheduled send. Throws SendRunning while it runs.
bool Unschedule(const std::string& journalPath, std::int64_t now);
bool Reschedule(const std::string& journalPath, std::int64_t at, std::int64_t now);

// Beside each address of the send log: what its server said, from the send's journal (empty
// where the journal does not say).
Lines FailureReasons(const std::string& journalPath, const Lines& log);

}  // namespace listora
