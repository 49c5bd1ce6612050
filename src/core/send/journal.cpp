#include "core/send/journal.h"

#include "core/store/post_unit.h"
#include "core/text/address.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/letter/message_tags.h"
#include "core/text/clock.h"
#include "core/text/strings.h"
#include "core/text/tabbed.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

constexpr std::string_view kMagic = "listora-send-journal 1";
constexpr std::string_view kSuffix = ".journal";
constexpr std::size_t kStampSize = 19;  // yyyymmdd-hhmmss-mmm

bool ParseIndex(const std::string& text, std::size_t limit, std::size_t& index) {
    if (text.empty() || text.size() > 12) return false;
    std::size_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    if (v >= limit) return false;
    index = v;
    return true;
}

long long ParseNumber(const std::string& text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || v > 1000000000000LL) return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool IsOutcome(const std::string& tag) {
    // strchr finds the string's own end too: a NUL is no outcome.
    return tag.size() == 1 && tag[0] != '\0' && std::strchr("ASTPNKUX", tag[0]) != nullptr;
}

}  // namespace

Counts JournalContent::counts() const {
    Counts c;
    for (const auto& o : last) c.add(o ? o->kind : Outcome::NotTried);
    return c;
}

std::string SendsFolder(const DataFolder& folder) {
    return PathJoin(folder.dir(), "sends");
}

Lines ListJournals(const DataFolder& folder, std::string_view profileId) {
    Lines names;
    const std::string dir = SendsFolder(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    std::string tail = "-";
    tail += profileId;
    tail += kSuffix;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // "yyyymmdd-hhmmss-mmm" + "-ID.journal"; a profile whose ID ends another's cannot match.
        const bool match =
            profileId.empty()
                ? name.size() > kStampSize + 1 + kSuffix.size() && name[kStampSize] == '-' &&
                      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0
                : name.size() == kStampSize + tail.size() && name.compare(kStampSize, tail.size(), tail) == 0;
        if (match) names.push_back(PathJoin(dir, name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string FindJournal(const DataFolder& folder, std::string_view profileId, std::string_view given) {
    if (given.empty()) {
        const Lines all = ListJournals(folder, profileId);
        return all.empty() ? std::string() : all.back();
    }
    const std::string name(given);
    if (FileExists(name)) return name;
    const std::string inFolder = PathJoin(SendsFolder(folder), name);
    if (FileExists(inFolder)) return inFolder;
    if (FileExists(inFolder + std::string(kSuffix))) return inFolder + std::string(kSuffix);
    return {};
}

JournalContent ParseJournal(std::string_view bytes) {
    JournalContent j;
    // A line cut short by a crash is no line.
    const std::size_t lastEnd = bytes.rfind('\n');
    bytes = bytes.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
    bool header = true;
    bool first = true;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            if (line != kMagic) return j;
            continue;
        }
        const std::vector<std::string> f = SplitTabbed(line);
        const std::string& tag = f[0];
        if (header) {
            CurrentMessage& m = j.letter.message;
            if (tag == "ready") {
                header = false;
                j.valid = true;
                j.last.assign(j.recipients.size(), std::nullopt);
                j.serverOf.assign(j.recipients.size(), 0);
            } else if (tag == "recipient" && f.size() >= 2) {
                j.recipients.push_back(f[1]);
            } else if (tag == "structure" && f.size() >= 2) {
                j.letter.structure.push_back(f[1]);
            } else if (tag == "letter" && f.size() >= 3) {
                const std::string& key = f[1];
                const std::string& v = f[2];
                if (key == "list")
                    j.letter.imported = v == "imported";
                else if (key == "mode")
                    m.mode = v == "html" ? "html" : "text";
                else if (key == "body")
                    (m.mode == "html" ? m.htmlBody : m.textBody) = v;
                else if (key == "page")
                    m.htmlPath = v;
                else if (key == "givenText")
                    m.htmlText = v;
                else if (key == "subject")
                    m.subject = v;
                else if (key == "from")
                    m.replyEmail = v;
                else if (key == "fromName")
                    m.replyName = v;
                else if (key == "listUnsubscribe")
                    m.listUnsubscribe = v == "yes";
                else if (key == "login")
                    j.letter.login = v;
                else if (key == "profile")
                    j.letter.profileId = v;
                else if (key == "scriptUrl")
                    j.letter.scriptUrl = v;
                else if (key == "idTag")
                    j.letter.idTag = v;
                else if (key == "server" && f.size() >= 4) {
                    j.letter.serverId = v;
                    j.letter.serverName = f[3];
                } else if (key == "pool" && f.size() >= 4) {
                    j.letter.poolIds.push_back(v);
                    j.letter.poolNames.push_back(f[3]);
                }
            }
            continue;
        }
        if (tag == "event" && f.size() >= 2) {
            j.lastEvent = EventNamed(f[1]);
            j.lastEventDetail = f.size() > 3 ? f[3] : std::string();
            j.pausedUntil = 0;
            if (j.lastEvent == JournalEvent::Paused) {
                if (f.size() > 4) {
                    j.pausedUntil = ParseNumber(f[4]);
                } else if (const std::size_t until = j.lastEventDetail.rfind("until "); until != std::string::npos) {
                    j.pausedUntil = ParseNumber(j.lastEventDetail.substr(until + 6));  // older journals
                }
            }
            if (j.lastEvent == JournalEvent::Scheduled && f.size() > 3) {
                j.scheduledAt = ParseNumber(f[3]);
                j.cancelled = false;
            }
            if (j.lastEvent == JournalEvent::Cancelled) j.cancelled = true;
            continue;
        }
        if (tag == "sender" && f.size() >= 5) {
            const std::size_t letters = static_cast<std::size_t>(std::max(0LL, ParseNumber(f[3])));
            auto same = std::find_if(
                j.senderRefusals.begin(), j.senderRefusals.end(),
                [&](const JournalContent::SenderRefused& x) { return x.domain == f[1] && x.status == f[2]; });
            if (same == j.senderRefusals.end()) {
                j.senderRefusals.push_back({f[1], f[2], f[4], letters});
            } else {
                same->letters += letters;
                same->text = f[4];
            }
            continue;
        }
        if (tag == "connections" && f.size() >= 3) {
            j.peakConnections = std::max(j.peakConnections, static_cast<int>(ParseNumber(f[1]) % 1000));
            j.connectionLimit = std::max(j.connectionLimit, static_cast<int>(ParseNumber(f[2]) % 1000));
            continue;
        }
        if (tag == "bounce" && f.size() >= 7) {
            JournalBounce b;
            if (!ParseIndex(f[1], j.recipients.size(), b.index)) continue;
            b.time = ParseNumber(f[2]);
            b.status = f[3];
            b.kind = f[4];
            b.hard = f[4] == "hard" || f[4] == "complaint";
            b.text = f[5];
            b.key = f[6];
            const bool seen = std::any_of(j.bounces.begin(), j.bounces.end(),
                                          [&](const JournalBounce& x) { return x.index == b.index && x.key == b.key; });
            if (!seen) j.bounces.push_back(std::move(b));
            continue;
        }
        std::size_t index = 0;
        if (!IsOutcome(tag) || f.size() < 3 || !ParseIndex(f[1], j.recipients.size(), index)) continue;
        RecipientOutcome o;
        o.kind = static_cast<Outcome>(tag[0]);
        o.time = ParseNumber(f[2]);
        if (f.size() > 3) o.code = static_cast<int>(ParseNumber(f[3]) % 1000);
        if (f.size() > 4) o.enhanced = f[4];
        if (f.size() > 5) o.text = f[5];
        if (o.kind == Outcome::Attempt) {
            o.code = 0;  // an attempt's fourth field names its server
            o.enhanced.clear();
            o.text.clear();
            std::uint8_t server = 0;
            if (f.size() > 3 && !f[3].empty()) {
                auto at = std::find(j.attemptServers.begin(), j.attemptServers.end(), f[3]);
                if (at == j.attemptServers.end() && j.attemptServers.size() < 255) {
                    j.attemptServers.push_back(f[3]);
                    at = j.attemptServers.end() - 1;
                }
                if (at != j.attemptServers.end()) server = static_cast<std::uint8_t>(at - j.attemptServers.begin() + 1);
            }
            j.serverOf[index] = server;
            j.last[index] = std::move(o);
            continue;
        }
        if (o.kind == Outcome::Sent) {
            j.sentTimes.push_back(o.time);
            j.sentServer.push_back(j.serverOf[index]);
        }
        if (o.kind == Outcome::NotTried) {
            j.last[index].reset();
        } else {
            j.last[index] = std::move(o);
        }
    }
    return j;
}

JournalContent ReadJournal(const std::string& path) {
    std::string bytes;
    if (!ReadFileIfExists(path, bytes)) throw FileError(path, "No such file or directory");
    return ParseJournal(bytes);
}

std::string_view JournalEntry(const JournalContent& j, std::size_t i, std::string& scratch) {
    return j.letter.imported ? std::string_view(j.recipients[i]) : PostUnitFieldValue(j.recipients[i], 1, scratch);
}

std::string JournalAddress(const JournalContent& j, std::size_t i, std::string& scratch) {
    OneAddress one = ParseOneAddress(JournalEntry(j, i, scratch));
    return one.ok ? std::move(one.address) : std::string();
}

const std::string& JournalServerOf(const JournalContent& j, std::size_t i) {
    const std::uint8_t s = i < j.serverOf.size() ? j.serverOf[i] : 0;
    return s > 0 && s <= j.attemptServers.size() ? j.attemptServers[s - 1] : j.letter.serverId;
}

const std::string& JournalSentServer(const JournalContent& j, std::size_t k) {
    const std::uint8_t s = k < j.sentServer.size() ? j.sentServer[k] : 0;
    return s > 0 && s <= j.attemptServers.size() ? j.attemptServers[s - 1] : j.letter.serverId;
}

std::string DescribeOutcome(const std::optional<RecipientOutcome>& o) {
    if (!o) return "not tried";
    auto reply = [&] {
        // The server's words mostly begin with the code and the status already: once is enough.
        std::string r;
        const std::string code = o->code > 0 ? std::to_string(o->code) : std::string();
        std::string_view text = o->text;
        auto startsWith = [&](std::string_view head) {
            return !head.empty() && text.substr(0, head.size()) == head &&
                   (text.size() == head.size() || text[head.size()] == ' ' || text[head.size()] == '-');
        };
        if (startsWith(code)) {
            text.remove_prefix(std::min(text.size(), code.size() + 1));
        }
        if (!code.empty()) r += " " + code;
        if (startsWith(o->enhanced)) text.remove_prefix(std::min(text.size(), o->enhanced.size() + 1));
        if (!o->enhanced.empty()) r += " " + o->enhanced;
        if (!text.empty()) r += " " + std::string(text);
        return r;
    };
    switch (o->kind) {
        case Outcome::Sent:
            return "sent" + reply();
        case Outcome::Temporary:
            return "refused for now" + reply();
        case Outcome::Permanent:
            return "refused" + reply();
        case Outcome::NotOneAddress:
            return "not one address";
        case Outcome::Skipped:
            return "skipped (" + o->text + ")";
        case Outcome::Attempt:
            return "unknown (the program stopped while this message was under way)";
        case Outcome::Unknown:
            return "unknown (no reply after the message)" + reply();
        case Outcome::NotTried:
            return "not tried";
    }
    return {};
}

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
        std::snprintf(millis, sizeof millis, "-%03ld", ms < 0 ? ms + 1000 : ms);
        return PathJoin(dir, std::string(stamp) + millis + "-" + letter.profileId + std::string(kSuffix));
    };
    std::string path = nameAt(now);
    const CurrentMessage& m = letter.message;
    std::string header = std::string(kMagic) + "\n";
    header += JoinTabbed({"letter", "list", letter.imported ? "imported" : "subscribers"});
    header += JoinTabbed({"letter", "mode", m.mode == "html" ? "html" : "text"});
    header += JoinTabbed({"letter", "body", m.mode == "html" ? m.htmlBody : m.textBody});
    if (m.mode == "html") {
        header += JoinTabbed({"letter", "page", m.htmlPath});  // its pictures are beside it
        if (!m.htmlText.empty()) header += JoinTabbed({"letter", "givenText", m.htmlText});
    }
    header += JoinTabbed({"letter", "subject", m.subject});
    header += JoinTabbed({"letter", "from", m.replyEmail});
    header += JoinTabbed({"letter", "fromName", m.replyName});
    header += JoinTabbed({"letter", "listUnsubscribe", m.listUnsubscribe ? "yes" : "no"});
    header += JoinTabbed({"letter", "login", letter.login});
    header += JoinTabbed({"letter", "profile", letter.profileId});
    header += JoinTabbed({"letter", "scriptUrl", letter.scriptUrl});
    header += JoinTabbed({"letter", "server", letter.serverId, letter.serverName});
    for (std::size_t i = 0; i < letter.poolIds.size(); ++i)
        header +=
            JoinTabbed({"letter", "pool", letter.poolIds[i], i < letter.poolNames.size() ? letter.poolNames[i] : ""});
    const std::string idTag = letter.idTag.empty() ? NewSendTag() : letter.idTag;
    header += JoinTabbed({"letter", "idTag", idTag});
    for (const std::string& s : letter.structure) header += JoinTabbed({"structure", s});
    for (const std::string& r : recipients) header += JoinTabbed({"recipient", r});
    header += "ready\n";

    std::unique_ptr<SendJournal> j(new SendJournal());
    int fd = -1;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The run lock comes first: a resume that finds the journal finds it held.
        try {
            j->runLock_ = TakeRunLock(path);
        } catch (const SendRunning&) {
            path = nameAt(now + std::chrono::milliseconds(attempt));
            continue;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
        j->runLock_.reset();
        path = nameAt(now + std::chrono::milliseconds(attempt));
    }
    if (fd < 0) throw FileError(path, FileReason(errno));
    j->fd_.reset(fd);
    j->path_ = path;
    j->idTag_ = idTag;
    WriteFully(fd, header, path);
    if (::fdatasync(fd) != 0) throw FileError(path, std::strerror(errno));
    SyncFolder(dir);
    return j;
}

namespace {

std::string RunLockName(const std::string& journalPath) {
    return journalPath.substr(journalPath.rfind('/') + 1) + ".running";
}

std::string FolderOfJournal(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// "process 123 (started 14:05)" from what the holder wrote into the lock ("listora-cli 123") and
// when it wrote it.
std::string Runner(const std::string& holder, const std::string& lockPath) {
    const std::size_t at = holder.find("(PID ");
    if (at == std::string::npos) return holder;  // another task of this program
    const std::string pid = holder.substr(at + 5, holder.find(')', at) - at - 5);
    std::string since;
    struct stat st {};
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

SendJournal::SendJournal(std::string path) : path_(std::move(path)) {
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_) throw FileError(path_, FileReason(errno));
    // A line an earlier crash cut short must not swallow the next one.
    const off_t size = ::lseek(fd_.get(), 0, SEEK_END);
    char last = '\n';
    if (const UniqueFd reader(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); reader) {
        if (size > 0 && ::pread(reader.get(), &last, 1, size - 1) != 1) last = '\n';
    }
    if (last != '\n') WriteFully(fd_.get(), "\n", path_);
}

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
        wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || unsynced_ >= 100; });
        if (unsynced_ == 0) continue;
        unsynced_ = 0;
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
    if (!syncer_.joinable() && !stopping_) syncer_ = std::thread([this] { syncLoop(); });
    if (outcome) ++unsynced_;
    if (forceSync) {
        unsynced_ = 0;
        lock.unlock();
        if (::fdatasync(fd_.get()) != 0) throw FileError(path_, std::strerror(errno));
        return;
    }
    if (unsynced_ >= 100) wake_.notify_one();
}

void SendJournal::attempt(std::size_t index, std::string_view server) {
    append(server.empty() ? JoinTabbed({"A", std::to_string(index), std::to_string(NowSeconds())})
                          : JoinTabbed({"A", std::to_string(index), std::to_string(NowSeconds()), server}),
           false, false);
}

void SendJournal::outcome(std::size_t index, const RecipientOutcome& o) {
    const char kind[2] = {static_cast<char>(o.kind), '\0'};
    append(JoinTabbed({kind, std::to_string(index), std::to_string(o.time ? o.time : NowSeconds()),
                       std::to_string(o.code), o.enhanced, o.text}),
           true, false);
}

void SendJournal::bounce(const JournalBounce& b) {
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

void SendJournal::event(JournalEvent event, std::string_view detail, std::int64_t pausedUntil) {
    const std::string time = std::to_string(NowSeconds());
    append(event == JournalEvent::Paused
               ? JoinTabbed({"event", EventWord(event), time, detail, std::to_string(pausedUntil)})
               : JoinTabbed({"event", EventWord(event), time, detail}),
           false, true);
}

namespace {

constexpr std::pair<JournalEvent, std::string_view> kEventWords[] = {
    {JournalEvent::Scheduled, "scheduled"}, {JournalEvent::Started, "started"},
    {JournalEvent::Resumed, "resumed"},     {JournalEvent::Retry, "retry"},
    {JournalEvent::Paused, "paused"},       {JournalEvent::Stopped, "stopped"},
    {JournalEvent::Failed, "failed"},       {JournalEvent::Finished, "finished"},
    {JournalEvent::Cancelled, "cancelled"},
};

}  // namespace

std::string_view EventWord(JournalEvent event) {
    for (const auto& [e, word] : kEventWords)
        if (e == event) return word;
    return {};
}

JournalEvent EventNamed(std::string_view word) {
    for (const auto& [e, w] : kEventWords)
        if (w == word) return e;
    return word.empty() ? JournalEvent::None : JournalEvent::Other;
}

bool EndsTheSend(JournalEvent event) {
    return event == JournalEvent::Finished || event == JournalEvent::Stopped || event == JournalEvent::Failed;
}

}  // namespace listora
