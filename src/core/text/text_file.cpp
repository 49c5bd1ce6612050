#include "core/text/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text/parallel.h"

namespace listora {

namespace {

std::string SystemReason(int err) {
    return std::strerror(err);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t ExportFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0600 & ~mask);
    }();
    return mode;
}

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::string_view kSavePrefix = ".listora-save-";

// The extended attribute a stamped save leaves: the file's size and time of last change then.
constexpr const char* kWriteStampAttribute = "user.listora.written";

std::string WriteStampOf(const struct stat& st) {
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string FileReason(int err) {
    if (err == ELOOP) return "it is a symbolic link, and the program does not write through one here: remove the link";
    return SystemReason(err);
}

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

void SplitLines(std::string_view text, Lines& lines) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* stop = FindLineBreak(p, end);
        lines.emplace_back(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        p = stop + 1;
        if (*stop == '\r' && p < end && *p == '\n') ++p;
    }
}

namespace {

// The lines of the open file from byte `from` (a line's start) up to `to`, or to its end when `to`
// is negative, appended to `lines`; read in blocks and cut as they come, so the text is never held
// twice. With `nulEndsText` a NUL byte ends the text.
void ReadLinesOfRange(int fd, const std::string& path, off_t from, off_t to, bool nulEndsText, Lines& lines,
                      std::vector<std::uint64_t>* prints) {
    // Each line's fingerprint is taken as it is made, while its bytes are at hand.
    auto made = [&] {
        if (prints) prints->push_back(LineFingerprint(lines.back()));
    };
    std::vector<char> block(kBufferSize);
    std::string partial;  // a line that runs over a block boundary
    bool pendingCR = false;
    off_t at = from;
    while (to < 0 || at < to) {
        const std::size_t want =
            to < 0 ? block.size() : std::min<std::size_t>(block.size(), static_cast<std::size_t>(to - at));
        const ssize_t got = ::pread(fd, block.data(), want, at);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemReason(errno));
        }
        if (got == 0) break;
        at += got;
        std::size_t i = 0;
        std::size_t n = static_cast<std::size_t>(got);
        bool ended = false;
        if (nulEndsText) {
            if (const void* nul = std::memchr(block.data(), '\0', n)) {
                n = static_cast<std::size_t>(static_cast<const char*>(nul) - block.data());
                ended = true;
            }
        }
        if (pendingCR && n > 0 && block[0] == '\n') i = 1;
        pendingCR = false;
        const char* const base = block.data();
        const char* const end = base + n;
        const char* p = base + i;
        while (p < end) {
            const char* stop = FindLineBreak(p, end);
            if (stop == end) break;
            const std::size_t len = static_cast<std::size_t>(stop - p);
            if (partial.empty()) {
                lines.emplace_back(p, len);
            } else {
                partial.append(p, len);
                lines.push_back(std::move(partial));
                partial.clear();
            }
            made();
            p = stop + 1;
            if (*stop == '\r') {
                if (p < end) {
                    if (*p == '\n') ++p;
                } else {
                    pendingCR = true;
                }
            }
        }
        const std::size_t start = static_cast<std::size_t>(p - base);
        if (start < n) partial.append(block.data() + start, n - start);
        if (ended) break;
    }
    if (!partial.empty()) {
        lines.push_back(std::move(partial));
        made();
    }
}

// A file at least this large is read in parts, one a core.
constexpr off_t kPartedRead = 16 << 20;
// From this size on the heap is made ready for large lists first.
constexpr off_t kLargeHeapRead = 64 << 20;

// The start of the first line that begins at or after `at` right after an LF (so that a CR LF is
// never cut), or `size` when none does.
off_t LineStartFrom(int fd, const std::string& path, off_t at, off_t size) {
    char block[65536];
    while (at < size) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemReason(errno));
        }
        if (got == 0) break;
        if (const void* lf = std::memchr(block, '\n', static_cast<std::size_t>(got)))
            return at + (static_cast<const char*>(lf) - block) + 1;
        at += got;
    }
    return size;
}

// About how many lines `bytes` of the file hold, from the lines of its first block; a little over.
std::size_t LinesEstimate(int fd, off_t bytes) {
    char block[65536];
    const ssize_t got = ::pread(fd, block, sizeof block, 0);
    if (got <= 0) return 0;
    std::size_t ends = 0;
    for (const char* p = block;
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(block + got - p)))); ++p)
        ++ends;
    const double perByte = static_cast<double>(ends + 1) / static_cast<double>(got);
    return static_cast<std::size_t>(static_cast<double>(bytes) * perByte * 1.03) + 16;
}

bool ReadLines(const std::string& path, Lines& lines, bool nulEndsText, LinesRead* read) {
    lines.clear();
    if (read) *read = LinesRead();
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return false;
        throw FileError(path, SystemReason(errno));
    }
    const int fd = file.get();
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t size = regular ? st.st_size : 0;
    bool stamped = false;
    if (read && regular) {
        char mark[64];
        const ssize_t got = ::fgetxattr(fd, kWriteStampAttribute, mark, sizeof mark);
        stamped = got > 0 && std::string_view(mark, static_cast<std::size_t>(got)) == WriteStampOf(st);
    }
    std::vector<std::uint64_t>* prints = read ? &read->fingerprints : nullptr;
    if (nulEndsText || size < kPartedRead) {
        ReadLinesOfRange(fd, path, 0, -1, nulEndsText, lines, prints);
    } else {
        // A large file in parts, each cut at a line's start; the first part's lines go straight
        // into `lines`, with room for the others, which are moved in after it.
        if (size >= kLargeHeapRead) PrepareHeapForLargeLists();
        const std::size_t parts = PartsFor(static_cast<std::size_t>(size), static_cast<std::size_t>(kPartedRead / 2));
        std::vector<off_t> cut(parts + 1, 0);
        for (std::size_t k = 1; k < parts; ++k)
            cut[k] = std::max(cut[k - 1],
                              LineStartFrom(fd, path, size / static_cast<off_t>(parts) * static_cast<off_t>(k), size));
        cut[parts] = -1;  // the last part reads to the end, as the file is then
        std::vector<Lines> rest(parts - 1);
        std::vector<std::vector<std::uint64_t>> restPrints(prints ? parts - 1 : 0);
        const std::size_t estimate = LinesEstimate(fd, size);
        lines.reserve(estimate);
        if (prints) prints->reserve(estimate);
        for (std::size_t k = 1; k < parts; ++k) {
            const std::size_t some = LinesEstimate(fd, (k + 1 < parts ? cut[k + 1] : size) - cut[k]);
            rest[k - 1].reserve(some);
            if (prints) restPrints[k - 1].reserve(some);
        }
        InParts(parts, 1, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k)
                ReadLinesOfRange(fd, path, cut[k], cut[k + 1], false, k == 0 ? lines : rest[k - 1],
                                 !prints  ? nullptr
                                 : k == 0 ? prints
                                          : &restPrints[k - 1]);
        });
        std::size_t total = lines.size();
        for (const Lines& r : rest) total += r.size();
        lines.reserve(total);
        if (prints) prints->reserve(total);
        for (std::size_t k = 0; k < rest.size(); ++k) {
            for (std::string& line : rest[k]) lines.push_back(std::move(line));
            Lines().swap(rest[k]);
            if (prints) prints->insert(prints->end(), restPrints[k].begin(), restPrints[k].end());
        }
    }
    // Still as stamped once read: nothing wrote to it meanwhile.
    struct stat after {};
    if (stamped && ::fstat(fd, &after) == 0) read->stamped = WriteStampOf(after) == WriteStampOf(st);
    return true;
}

}  // namespace

bool ReadLinesIfExists(const std::string& path, Lines& lines, bool nulEndsText) {
    return ReadLines(path, lines, nulEndsText, nullptr);
}

bool ReadLinesIfExists(const std::string& path, Lines& lines, LinesRead& read) {
    return ReadLines(path, lines, false, &read);
}

std::uint64_t LineFingerprint(std::string_view line) {
    // Sixteen bytes at a time folded by one wide multiplication, in four lanes over each 64 bytes.
    constexpr std::uint64_t kSecret[4] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL,
                                          0x589965cc75374cc3ULL};
    auto fold = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    };
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    std::uint64_t lane[4] = {kSecret[0] ^ line.size(), kSecret[1], kSecret[2], kSecret[3]};
    const char* p = line.data();
    std::size_t left = line.size();
    for (; left >= 64; p += 64, left -= 64)
        for (int k = 0; k < 4; ++k) lane[k] = fold(word(p + 16 * k) ^ kSecret[k], word(p + 16 * k + 8) ^ lane[k]);
    for (int k = 0; left >= 16; p += 16, left -= 16, ++k) lane[k] = fold(word(p) ^ kSecret[k], word(p + 8) ^ lane[k]);
    if (left > 0) {
        char tail[16] = {};
        std::memcpy(tail, p, left);
        lane[3] = fold(word(tail) ^ kSecret[3] ^ left, word(tail + 8) ^ lane[3]);
    }
    const std::uint64_t h = fold(lane[0] ^ lane[2] ^ kSecret[1], lane[1] ^ lane[3] ^ kSecret[2]);
    return fold(h ^ kSecret[0], static_cast<std::uint64_t>(line.size()) ^ kSecret[3]);
}

bool ReadFileIfExists(const std::string& path, std::string& bytes) {
    bytes.clear();
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return false;
        throw FileError(path, SystemReason(errno));
    }
    // Read straight into the text, sized from the file: no copy, and no doubling of a large one.
    struct stat st {};
    std::size_t have = 0;
    bytes.resize(::fstat(file.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    if (st.st_size >= kLargeHeapRead) PrepareHeapForLargeLists();  // what is made of it is as large
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2);  // it grew meanwhile, or no size was known
        const ssize_t got = ::read(file.get(), bytes.data() + have, bytes.size() - have);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemReason(errno));
        }
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveFileIfExists(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw FileError(path, SystemReason(errno));
}

// Writes the buffers handed to it, one at a time, on a thread of its own; the first failure is
// kept for the owner, and nothing more is written after it.
class AtomicFile::Writer {
public:
    explicit Writer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Waits until the buffer handed over last is written; returns its errno, 0 when all went well.
    int wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        return error_;
    }
    // Swaps `bytes` with the writer's emptied buffer and starts writing it; call wait() first.
    void hand(std::string& bytes) {
        {
            std::lock_guard lock(mutex_);
            pending_.swap(bytes);
            busy_ = true;
        }
        bytes.clear();
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            lock.unlock();
            int err = 0;
            const char* p = pending_.data();
            std::size_t left = pending_.size();
            while (left > 0 && err == 0) {
                const ssize_t put = ::write(fd_, p, left);
                if (put < 0) {
                    if (errno != EINTR) err = errno;
                    continue;
                }
                p += put;
                left -= static_cast<std::size_t>(put);
            }
            // Start the disk on what is written so far, so that the sync at the end has little
            // left to wait for and a large save does not pile up unwritten pages.
            written_ += static_cast<off_t>(pending_.size() - left);
            if (err == 0 && written_ - started_ >= kStartWriteback) {
                ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
                started_ = written_;
            }
            lock.lock();
            if (error_ == 0) error_ = err;
            busy_ = false;
            done_.notify_all();
        }
    }

    static constexpr off_t kStartWriteback = 8 << 20;
    const int fd_;
    off_t written_ = 0, started_ = 0;  // the bytes written, and those the disk was started on
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::string pending_;
    bool busy_ = false, stop_ = false;
    int error_ = 0;
    std::thread thread_;  // last: it starts once the rest is ready
};

AtomicFile::AtomicFile(std::string path, FileAccess access) : path_(std::move(path)) {
    std::string templ = FolderOf(path_) + "/" + std::string(kSavePrefix) + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) throw FileError(path_, SystemReason(errno));
    tempPath_.assign(name.data());

    const mode_t mode = access == FileAccess::Export ? ExportFileMode() : 0600;
    if (::fchmod(fd_.get(), mode) != 0) fail(SystemReason(errno));
    buffer_.reserve(kBufferSize);

    UniqueFd old(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (old && ::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kPartedRead)
        dropping_ = std::thread([fd = std::move(old)] { ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED); });
}

AtomicFile::~AtomicFile() {
    stopDropping();
    writer_.reset();  // before the file it writes to is closed
    fd_.reset();
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicFile::stopDropping() {
    if (dropping_.joinable()) dropping_.join();
}

void AtomicFile::fail(const std::string& reason) {
    stopDropping();
    writer_.reset();
    fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    throw FileError(path_, reason);
}

void AtomicFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) {
        handOff();
        if (bytes.size() > kBufferSize) {
            // A piece this large goes to the file straight from the caller's memory, once what
            // was handed off before it is written: copying it first would hold it twice.
            if (writer_)
                if (const int err = writer_->wait()) fail(SystemReason(err));
            writeNow(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

void AtomicFile::writeNow(std::string_view bytes) {
    try {
        WriteFully(fd_.get(), bytes, path_);
    } catch (const FileError& error) {
        fail(error.reason());
    }
}

void AtomicFile::handOff() {
    if (buffer_.empty()) return;
    if (!writer_) writer_ = std::make_unique<Writer>(fd_.get());
    if (const int err = writer_->wait()) fail(SystemReason(err));
    writer_->hand(buffer_);
    buffer_.reserve(kBufferSize);
}

void AtomicFile::stopWriter() {
    if (!writer_) return;
    const int err = writer_->wait();
    writer_.reset();
    if (err != 0) fail(SystemReason(err));
}

void AtomicFile::flushBuffer() {
    stopWriter();
    writeNow(buffer_);
    buffer_.clear();
}

void AtomicFile::commit() {
    flushBuffer();
    if (stamp_) {
        // Where the file system keeps no such marks the file is simply read as unknown.
        struct stat st {};
        if (::fstat(fd_.get(), &st) == 0) {
            const std::string mark = WriteStampOf(st);
            ::fsetxattr(fd_.get(), kWriteStampAttribute, mark.data(), mark.size(), 0);
        }
    }
    if (::fsync(fd_.get()) != 0) fail(SystemReason(errno));
    stopDropping();
    if (!fd_.close()) fail(SystemReason(errno));
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(SystemReason(errno));
    committed_ = true;
    SyncFolder(FolderOf(path_));  // the rename itself durable
}

void WriteFully(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemReason(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void SyncFolder(const std::string& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

void RemoveStaleSaveFiles(const std::string& folder, long ageSeconds) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).substr(0, kSavePrefix.size()) != kSavePrefix) continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > ageSeconds)
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

void WriteLines(const std::string& path, const Lines& lines, FileAccess access) {
    AtomicFile file(path, access);
    for (const auto& line : lines) file.writeLine(line);
    file.commit();
}

std::string LoadTextFile(const std::string& path) {
    Lines lines;
    if (!ReadLinesIfExists(path, lines)) return {};
    std::string out;
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 2;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

}  // namespace listora
