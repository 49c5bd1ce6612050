// Starting a send, going on with one (resume, retry the refused), taking up a scheduled send that
// is due, and running it with its journal to its end or its pause: the one way both faces run a
// send. Every run holds its journal's run lock from before it reads the journal to its last line,
// so that one send is only ever run by one runner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// How a run of a send ended, as its journal's closing event says it.
JournalEvent EndOf(const SendOutcome& outcome, bool stoppedByUser);
// Writes the end of a run: finished, stopped, paused (with when the pause ends) or failed, with
// the counts.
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

// The request's servers' messages of the last day (by the request's clock), from the journals,
// toward their caps.
void CountRecentSends(const DataFolder& folder, SendRequest& request);

// What a journaled send tells while it runs: its progress, and a pause at a server's cap that it
// waits out.
struct SendWatch {
    std::function<void(std::size_t done, std::size_t total)> progress;
    std::function<void(std::int64_t until)> pausing;
};

// Runs `request` with its journal: attaches it, counts the server's messages of the last day
// toward its caps, waits out a pause at a cap that ends within `waitPauses` on the request's clock
// (then sends the rest as a resume would), and closes the journal. Returns the outcome of the
// whole run. The caller holds the journal's run lock.
SendOutcome RunJournaledSend(const DataFolder& folder, SendRequest request, SendJournal& journal,
                             const SendWatch& watch, const std::atomic<bool>* stop,
                             std::chrono::seconds waitPauses = std::chrono::seconds(0));

// What the open profile gives every send that goes on with a journal: its servers, the addresses
// that must get nothing, and the subscriber records a list's entry is personalised with (which
// must outlive the run).
struct ProfileForSend {
    const SmtpServerList* servers = nullptr;
    Lines skip;
    const Lines* subscribers = nullptr;
};

// A send ready to run: its journal, this process holding its run lock, and its request, which the
// face finishes (its callbacks, transport and options) before it runs. The lock goes with the
// object.
class PreparedSend {
public:
    PreparedSend(PreparedSend&&) = default;
    PreparedSend& operator=(PreparedSend&&) = default;
    ~PreparedSend();

    SendRequest request;
    const std::string& journalPath() const { return journal_->path(); }
    // The event that opens this run (resumed, retry or started) and its detail; None for a new send.
    JournalEvent opening() const { return opening_; }

    // Writes the opening event, then runs the send (see RunJournaledSend). Once only.
    SendOutcome run(const DataFolder& folder, const SendWatch& watch, const std::atomic<bool>* stop,
                    std::chrono::seconds waitPauses = std::chrono::seconds(0));

private:
    friend PreparedSend StartSend(const DataFolder&, SendRequest, TimePoint);
    friend struct GoOnSend;
    PreparedSend() = default;

    std::unique_ptr<FolderLock> lock_;  // a send that goes on; a new one's journal holds its own
    std::unique_ptr<SendJournal> journal_;
    JournalEvent opening_ = JournalEvent::None;
    std::string openingDetail_;
};

// A new send: its journal made for the request, its run lock held. Throws FileError.
PreparedSend StartSend(const DataFolder& folder, SendRequest request, TimePoint now);

// Going on with a journal's send. `send` is set when there is someone to send to; else `refusal`
// says why not, and `nothingLeft` is true when the send simply has no recipient of that kind left.
struct GoOnSend {
    std::optional<PreparedSend> send;
    std::string refusal;
    bool nothingLeft = false;
    JournalContent journal;  // as read under the run lock

    // Takes the journal's run lock (throws SendRunning when another runner holds it), reads the
    // journal under it and prepares the run: the chosen recipients, signed links, the journal's
    // servers, the profile's skip list. Throws FileError when the journal cannot be read.
    static GoOnSend Prepare(const DataFolder& folder, const std::string& path, GoOn how, const ProfileForSend& profile);
    // The same for a scheduled send found due, under the lock `claimed` (see ClaimDueSend): it
    // opens with "started" (on time, or how late) when it had not started, else as a resume.
    static GoOnSend PrepareDue(const DataFolder& folder, const std::string& path, std::unique_ptr<FolderLock> claimed,
                               const ProfileForSend& profile, std::int64_t now);

private:
    static GoOnSend Plan(const DataFolder& folder, const std::string& path, GoOn how, const ProfileForSend& profile,
                         std::unique_ptr<FolderLock> lock, bool due, std::int64_t now);
};

// How a send stands as a whole after a run of it (a resume or retry is one part of a send).
struct [[nodiscard]] SendVerdict {
    Counts whole;                    // every run of the send, as its journal says
    bool allArrived = false;         // something was sent; in the whole send nothing failed or is unknown
    std::size_t earlierUnknown = 0;  // letters of earlier runs that got no reply
};
SendVerdict JudgeSend(const SendOutcome& outcome, const std::string& journalPath);

}  // namespace listora
