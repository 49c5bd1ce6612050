// The journal of one send: a file in the folder "sends/" of the data folder that holds the letter
// as sent, the recipients in order, and each recipient's outcome as it happens. It is only ever
// appended to, so a crash or a kill leaves every line written before it; a resume, a retry of the
// failed and the server's hourly and daily caps are all read from it.
//
// Lines are fields joined by tabs; a tab, CR, LF, NUL or backslash inside a field is written as
// "\t", "\r", "\n", "\0" or "\\". The header ends with the line "ready".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/letter/current_message.h"
#include "core/smtp/outcome.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"
#include "core/text/clock.h"
#include "core/text/strings.h"
#include "core/text/unique_fd.h"

namespace listora {

// The first line of every journal, and the end of its file name.
inline constexpr std::string_view kJournalMagic = "listora-send-journal 1";
inline constexpr std::string_view kJournalSuffix = ".journal";

// Everything a resume needs to send the same letter to the same people.
struct JournalLetter {
    bool imported = false;   // the recipients are list entries, not subscriber records
    CurrentMessage message;  // the HTML page itself, when there is one, in `htmlBody`
    std::string login, profileId, scriptUrl;
    Lines structure;
    std::string serverId, serverName;
    // A send over a relay pool: every server of it (the first is also serverId).
    Lines poolIds, poolNames;
    // Names the send in each letter's Message-ID (and VERP sender); made when the journal is.
    std::string idTag;
};

// The events of a send's journal, each a line "event", its word, the time and a detail.
enum class JournalEvent {
    None,       // no event yet: a send under way, or one whose runner died before the end
    Scheduled,  // set for a later time (the detail: when, in seconds since the epoch)
    Started,    // a scheduled send began ("on time" or "late N s")
    Resumed,    // a run went on with the recipients not tried yet
    Retry,      // a run tried again the recipients refused
    Paused,     // a server's cap was reached; goes on at `pausedUntil`
    Stopped,    // the user stopped it
    Failed,     // the server could not be used at all
    Finished,   // every recipient tried
    Cancelled,  // a scheduled send cancelled before it started
    Other,      // a word this program does not know (a newer program's)
};
// "scheduled", "started", ...: the word a journal line holds. Other and None give "".
std::string_view EventWord(JournalEvent event);
JournalEvent EventNamed(std::string_view word);
// An event after which nothing is done with a send by itself: finished, stopped, failed.
bool EndsTheSend(JournalEvent event);

// A bounce that came back for a recipient after the send: "bounce" lines, added by the bounce
// check; a recipient's outcome stays what the server said at the time.
struct JournalBounce {
    std::size_t index = 0;
    std::int64_t time = 0;
    std::string status;  // "5.1.1"
    bool hard = false;   // a dead address or a complaint: suppressed
    std::string kind;    // "hard", "soft" or "complaint"
    std::string text;    // the remote server's words
    std::string key;     // the report it came from, so that a report read twice counts once
};

struct JournalContent {
    bool valid = false;  // the header was complete
    JournalLetter letter;
    Lines recipients;
    // The last outcome of each recipient (an attempt counts as unknown); none when not tried.
    std::vector<std::optional<RecipientOutcome>> last;
    std::vector<std::int64_t> sentTimes;  // when each "sent" happened, for the caps
    // The servers named by attempts, and per recipient and per sent time which of them took its
    // last attempt (1 and up; 0: the letter's server, as journals without pools say).
    Lines attemptServers;
    std::vector<std::uint8_t> serverOf, sentServer;
    JournalEvent lastEvent = JournalEvent::None;
    std::string lastEventDetail;
    // The last event is Paused: when the cap it waits for is over (seconds since the epoch).
    std::int64_t pausedUntil = 0;
    // A scheduled send: when it is due (seconds since the epoch; 0: sent at once), and whether it
    // was cancelled before it started.
    std::int64_t scheduledAt = 0;
    bool cancelled = false;
    // The most connections to the server open at once in any run of the send, and the limit;
    // 0 when no run recorded them.
    int peakConnections = 0, connectionLimit = 0;
    std::vector<JournalBounce> bounces;  // one per recipient and report
    // Letters a receiving domain refused because of the sender, as the bounce checks found them.
    struct SenderRefused {
        std::string domain, status, text;
        std::size_t letters = 0;
    };
    std::vector<SenderRefused> senderRefusals;  // one per domain and status, added up
    Counts counts() const;
};

// "sends" in the data folder.
std::string SendsFolder(const DataFolder& folder);
// The journals of a profile (of every profile when `profileId` is empty), oldest first (their
// names start with the date and time).
Lines ListJournals(const DataFolder& folder, std::string_view profileId);

// The journal a user named: a path, a file name in "sends", or empty for the newest of the profile.
// Empty when there is none.
std::string FindJournal(const DataFolder& folder, std::string_view profileId, std::string_view given);

JournalContent ParseJournal(std::string_view bytes);
JournalContent ReadJournal(const std::string& path);

// Recipient `i`'s entry as the send took it: the list's line, or the record's e-mail field.
std::string_view JournalEntry(const JournalContent& journal, std::size_t i, std::string& scratch);
// Its one address; empty when the entry holds none or several.
std::string JournalAddress(const JournalContent& journal, std::size_t i, std::string& scratch);

// The ID of the server that took recipient `i`'s last attempt (the letter's server when the
// journal does not say), and that of the k-th sent time.
const std::string& JournalServerOf(const JournalContent& journal, std::size_t i);
const std::string& JournalSentServer(const JournalContent& journal, std::size_t k);

// One line of a recipient's outcome for people: "sent 250 2.0.0 queued", "refused 550 5.1.1 ...".
std::string DescribeOutcome(const std::optional<RecipientOutcome>& outcome);

// Somebody else runs this send: a second runner says so, and sends nothing.
class SendRunning : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run lock of a journal, held by whoever sends its letters for the whole run (a new send from
// the moment its journal exists). Throws SendRunning: "this send is running in process PID
// (started HH:MM); try again when it ends".
std::unique_ptr<FolderLock> TakeRunLock(const std::string& journalPath);
// Who runs the send now: "process PID (started HH:MM)", or empty when nobody does.
std::string RunnerOf(const std::string& journalPath);

// Appends to one journal. Safe to use from several sending threads. The file is synced at least
// every 100 outcomes and every second, and at every event.
class SendJournal {
public:
    // Creates "sends/<yyyymmdd-hhmmss-mmm>-<ID>.journal" with the header, synced, holding its run
    // lock from before the file is there until the object goes. Throws FileError. A journal stays
    // where it was made: its syncer thread holds its address.
    static std::unique_ptr<SendJournal> Create(const DataFolder& folder, const JournalLetter& letter,
                                               const Lines& recipients, TimePoint now);
    // Opens an existing journal to go on with it.
    explicit SendJournal(std::string path);
    SendJournal(const SendJournal&) = delete;
    SendJournal& operator=(const SendJournal&) = delete;
    ~SendJournal();

    const std::string& path() const { return path_; }
    // `server`: the ID of the server it goes to (empty: the letter's server).
    void attempt(std::size_t index, std::string_view server = {});
    void outcome(std::size_t index, const RecipientOutcome& outcome);
    void bounce(const JournalBounce& b);
    // Letters `domain` refused because of the sender, found by one bounce check.
    void senderRefusal(std::string_view domain, std::string_view status, std::size_t letters, std::string_view text);
    // The tag of the send's letters; empty for a journal opened to go on with.
    const std::string& idTag() const { return idTag_; }
    // The most connections one run of the send had open at once, out of the server's limit.
    void connections(int peak, int limit);
    // An event with its detail; a pause with the time it ends.
    void event(JournalEvent event, std::string_view detail = {}, std::int64_t pausedUntil = 0);

private:
    SendJournal() = default;
    void append(const std::string& line, bool outcome, bool forceSync);
    void syncLoop();

    std::string path_, idTag_;
    std::unique_ptr<FolderLock> runLock_;  // a new journal's, for the run that made it
    UniqueFd fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t unsynced_ = 0;  // outcomes written since the last sync
    bool stopping_ = false;
    // Syncs in the background, so that no sending thread waits for the disk; started with the
    // first line written after the journal reached its place.
    std::thread syncer_;
};

}  // namespace listora
