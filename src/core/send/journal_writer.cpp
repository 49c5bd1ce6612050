// Writing a send's journal: making it, its run lock, and appending its lines as the send goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/letter/message_tags.h"
#include "core/send/journal.h"
#include "core/text/clock.h"
#include "core/text/strings.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

// Builds the whole header in memory first. It then claims a free name by taking the run lock and
// creating the file exclusively, writes the header in one call, and syncs both the file and the
// folder before returning.
std::unique_ptr<SendJournal> SendJournal::Create(const DataFolder& folder, const JournalLetter& letter,
                                                 const Lines& recipients, TimePoint now) {
    const std::string dir = SendsFolder(folder);
    EnsureRealFolder(dir);
    // The name sorts by time; two sends within one millisecond take the next free one.
    auto nameAt = [&](TimePoint t) {
        const std::time_t secs = std::chrono::system_clock::to_time_t(t);
        std::tm tm{};
        ::localtime_r(&secs, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
        char millis[8];
        // The remainder is negative for times before the epoch, so 1000 is added back; the buffer
        // of 8 fits the dash, three digits and the terminator.
        std::snprintf(millis, sizeof millis, "-%03ld", ms < 0 ? ms + 1000 : ms);
        return PathJoin(dir, std::string(stamp) + millis + "-" + letter.profileId + std::string(kJournalSuffix));
    };
    std::string path = nameAt(now);
    const CurrentMessage& m = letter.message;
    std::string header = std::string(kJournalMagic) + "\n";
    header += JoinTabbed({"letter", "list", letter.imported ? "imported" : "subscribers"});
    header += JoinTabbed({"letter", "mode", m.mode == "html" ? "html" : "text"});
    header += JoinTabbed({"letter", "body", m.mode == "html" ? m.htmlBody : m.textBody});
    if (m.mode == "html") {
        header += JoinTabbed({"letter", "page", m.htmlPath});  // its pictures are beside it
        if (!m.htmlText.empty()) header += JoinTabbed({"letter", "givenText", m.htmlText});
        // Or in the folder given for them; a journal without the line takes the page's folder.
        if (!m.picturesFrom.empty()) header += JoinTabbed({"letter", "picturesFrom", m.picturesFrom});
    }
    header += JoinTabbed({"letter", "subject", m.subject});
    header += JoinTabbed({"letter", "from", m.replyEmail});
    header += JoinTabbed({"letter", "fromName", m.replyName});
    header += JoinTabbed({"letter", "listUnsubscribe", m.listUnsubscribe ? "yes" : "no"});
    header += JoinTabbed({"letter", "login", letter.login});
    header += JoinTabbed({"letter", "profile", letter.profileId});
    header += JoinTabbed({"letter", "scriptUrl", letter.scriptUrl});
    header += JoinTabbed({"letter", "server", letter.serverId, letter.serverName});
    // A pool ID without a matching name is written with an empty name field, so there is one pool
    // line per entry of poolIds.
    for (std::size_t i = 0; i < letter.poolIds.size(); ++i)
        header +=
            JoinTabbed({"letter", "pool", letter.poolIds[i], i < letter.poolNames.size() ? letter.poolNames[i] : ""});
    // A tag given with the letter is kept; an empty one gets a fresh tag from NewSendTag. The tag
    // actually written is the one idTag() returns.
    const std::string idTag = letter.idTag.empty() ? NewSendTag() : letter.idTag;
    header += JoinTabbed({"letter", "idTag", idTag});
    for (const std::string& s : letter.structure) header += JoinTabbed({"structure", s});
    for (const std::string& r : recipients) header += JoinTabbed({"recipient", r});
    header += "ready\n";

    std::unique_ptr<SendJournal> j(new SendJournal());
    int fd = -1;
    // Up to 1000 names are tried, the n-th one n milliseconds after `now`. A name is skipped when
    // its run lock is held or its file already exists, e.g. a clash at -042 moves on to -043, then
    // -044.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The run lock comes first: a resume that finds the journal finds it held.
        try {
            j->runLock_ = TakeRunLock(path);
        } catch (const SendRunning&) {
            path = nameAt(now + std::chrono::milliseconds(attempt));
            continue;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Any open error other than EEXIST ends the loop and is thrown just below.
        if (fd >= 0 || errno != EEXIST) break;
        // The lock of a name whose file already exists guards no new journal, so it is released
        // before the next name is tried.
        j->runLock_.reset();
        path = nameAt(now + std::chrono::milliseconds(attempt));
    }
    if (fd < 0) throw FileError(path, FileReason(errno));
    j->fd_.reset(fd);
    j->path_ = path;
    j->idTag_ = idTag;
    // The header goes out in a single write before any other line can be appended; a file cut
    // short before its "ready" line holds an incomplete header.
    WriteFully(fd, header, path);
    if (::fdatasync(fd) != 0) throw FileError(path, std::strerror(errno));
    // Syncing the folder makes the new directory entry survive a power loss, not only the file's
    // bytes.
    SyncFolder(dir);
    return j;
}

namespace {

// The lock lives in the journal's folder under the journal's file name plus ".running", e.g.
// X.journal is locked as X.journal.running.
std::string RunLockName(const std::string& journalPath) {
    return journalPath.substr(journalPath.rfind('/') + 1) + ".running";
}

std::string FolderOfJournal(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// "process 123 (started 14:05)" from what the holder wrote into the lock ("listora-cli 123") and
// when it wrote it.
std::string Runner(const std::string& holder, const std::string& lockPath) {
    // Holder text without "(PID " is returned as it is. Otherwise the characters up to the next
    // ")" are the PID, e.g. "listora-cli (PID 123)" gives "process 123".
    const std::size_t at = holder.find("(PID ");
    if (at == std::string::npos) return holder;  // another task of this program
    const std::string pid = holder.substr(at + 5, holder.find(')', at) - at - 5);
    std::string since;
    struct stat st {};
    // The lock file's modification time stands for the start; when it cannot be stat'ed, the start
    // is left out.
    if (::stat(lockPath.c_str(), &st) == 0) {
        std::tm tm{};
        ::localtime_r(&st.st_mtime, &tm);
        char hhmm[8];
        std::strftime(hhmm, sizeof hhmm, "%H:%M", &tm);
        since = std::string(" (started ") + hhmm + ")";
    }
    return "process " + pid + since;
}

}  // namespace

// Asked exclusively with a wait of 0 ms. A LockBusy becomes SendRunning with the holder described
// by Runner.
std::unique_ptr<FolderLock> TakeRunLock(const std::string& journalPath) {
    try {
        return std::make_unique<FolderLock>(FolderOfJournal(journalPath), std::chrono::milliseconds(0),
                                            RunLockName(journalPath), /*exclusive=*/true);
    } catch (const LockBusy& e) {
        throw SendRunning("this send is running in " +
                          Runner(e.holder(), PathJoin(FolderOfJournal(journalPath), RunLockName(journalPath))) +
                          "; try again when it ends");
    }
}

// Probes by taking the lock and dropping it at once, so success means nobody runs the send. The
// runner's description is cut back out of the SendRunning text between its lead and "; try again".
std::string RunnerOf(const std::string& journalPath) {
    try {
        TakeRunLock(journalPath);
        return {};
    } catch (const SendRunning& e) {
        const std::string text = e.what(), lead = "this send is running in ";
        return text.substr(lead.size(), text.find("; try again") - lead.size());
    } catch (const FileError&) {
        return {};
    }
}

// Opens for appending only and never creates, so a journal that is not there throws FileError.
SendJournal::SendJournal(std::string path) : path_(std::move(path)) {
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) throw FileError(path_, FileReason(errno));
    // A line an earlier crash cut short must not swallow the next one.
    const off_t size = ::lseek(fd_.get(), 0, SEEK_END);
    char last = '\n';
    if (const UniqueFd reader(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); reader) {
        if (size > 0 && ::pread(reader.get(), &last, 1, size - 1) != 1) last = '\n';
    }
    // E.g. a file ending in a torn line from a killed writer gets a newline, so the torn text
    // stays a line of its own and the next append starts fresh.
    if (last != '\n') WriteFully(fd_.get(), "\n", path_);
}

// The syncer is stopped and joined before the final sync, so no background sync runs on the
// descriptor once the object is going away.
SendJournal::~SendJournal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (syncer_.joinable()) syncer_.join();
    if (fd_) ::fdatasync(fd_.get());
}

void SendJournal::syncLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Wakes every second at the latest, or early when 100 outcomes are waiting or the journal
        // stops.
        wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || unsynced_ >= 100; });
        // Only outcomes raise the count, so attempt and connections lines alone are synced by the
        // next outcome's or event's sync.
        if (unsynced_ == 0) continue;
        unsynced_ = 0;
        // The lock is released during fdatasync, so appenders never wait for the disk.
        lock.unlock();
        ::fdatasync(fd_.get());  // the writers go on meanwhile
        lock.lock();
    }
}

void SendJournal::append(const std::string& line, bool outcome, bool forceSync) {
    // Written at once, so a killed program loses nothing it wrote (one write of an appending
    // file: lines of several threads never interleave); synced in the background at least every
    // 100 outcomes and every second, so a power loss loses at most the last second.
    WriteFully(fd_.get(), line, path_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Not started once stopping_ is set, so an append racing the destructor starts no thread that
    // would go unjoined.
    if (!syncer_.joinable() && !stopping_) syncer_ = std::thread([this] { syncLoop(); });
    if (outcome) ++unsynced_;
    // Events, bounces and sender refusals sync on the caller's thread and throw on failure. The
    // count is cleared because this sync covers every earlier outcome.
    if (forceSync) {
        unsynced_ = 0;
        lock.unlock();
        if (::fdatasync(fd_.get()) != 0) throw FileError(path_, std::strerror(errno));
        return;
    }
    // Below 100 outcomes, the syncer is left to its one-second tick.
    if (unsynced_ >= 100) wake_.notify_one();
}

// An empty server leaves the fourth field off, which stands for the letter's server.
void SendJournal::attempt(std::size_t index, std::string_view server) {
    append(server.empty() ? JoinTabbed({"A", std::to_string(index), std::to_string(NowSeconds())})
                          : JoinTabbed({"A", std::to_string(index), std::to_string(NowSeconds()), server}),
           false, false);
}

void SendJournal::outcome(std::size_t index, const RecipientOutcome& o) {
    // The kind's character value becomes the line's first field, a one-character word.
    const char kind[2] = {static_cast<char>(o.kind), '\0'};
    // A time of 0 is replaced by the current second.
    append(JoinTabbed({kind, std::to_string(index), std::to_string(o.time ? o.time : NowSeconds()),
                       std::to_string(o.code), o.enhanced, o.text}),
           true, false);
}

void SendJournal::bounce(const JournalBounce& b) {
    // With no kind given, the hard flag picks "hard" or "soft"; the report key is always the last
    // field.
    append(JoinTabbed({"bounce", std::to_string(b.index), std::to_string(b.time ? b.time : NowSeconds()), b.status,
                       b.kind.empty() ? (b.hard ? "hard" : "soft") : b.kind, b.text, b.key}),
           false, true);
}

void SendJournal::senderRefusal(std::string_view domain, std::string_view status, std::size_t letters,
                                std::string_view text) {
    append(JoinTabbed({"sender", domain, status, std::to_string(letters), text}), false, true);
}

void SendJournal::connections(int peak, int limit) {
    append(JoinTabbed({"connections", std::to_string(peak), std::to_string(limit)}), false, false);
}

// Only a pause carries a fifth field, the second its wait ends; every event is synced before
// returning.
void SendJournal::event(JournalEvent event, std::string_view detail, std::int64_t pausedUntil) {
    const std::string time = std::to_string(NowSeconds());
    append(event == JournalEvent::Paused
               ? JoinTabbed({"event", EventWord(event), time, detail, std::to_string(pausedUntil)})
               : JoinTabbed({"event", EventWord(event), time, detail}),
           false, true);
}

}  // namespace listora
