// What the journals say of a profile's sends: how the newest stands, who did not get a letter,
// who had the same letter before, and the sends set for a later time with their run locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/send/journal.h"
#include "core/send/send_job.h"
#include "core/send/send_service.h"
#include "core/smtp/smtp_list.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"

namespace listora {

// How the newest send of a profile stands as a whole, for the offers to go on with it.
struct SendStanding {
    std::string path;  // its journal; empty when the profile has no readable send
    std::string subject;
    JournalEvent ended = JournalEvent::None;  // its last event; None while under way or unfinished
    std::string state;                        // in words: SendStateWord
    Counts counts;                            // the whole send, every run of it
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
// The sends of a profile (every profile when empty) that are due or that a runner left half-way.
std::vector<ScheduledSend> DueSends(const DataFolder& folder, std::string_view profileId, std::int64_t now);
// The run lock of a send found due, when no other runner holds it and the send is due still as
// its journal says under the lock (another runner may have ended it in between); else null.
std::unique_ptr<FolderLock> ClaimDueSend(const DataFolder& folder, const ScheduledSend& send, std::int64_t now);

// Cancels a scheduled send that has not started, or sets it to another time, under its run lock;
// false when it has started, ended or is not a scheduled send. Throws SendRunning while it runs.
bool Unschedule(const std::string& journalPath, std::int64_t now);
bool Reschedule(const std::string& journalPath, std::int64_t at, std::int64_t now);

// Beside each address of the send log: what its server said, from the send's journal (empty
// where the journal does not say).
Lines FailureReasons(const std::string& journalPath, const Lines& log);

}  // namespace listora
