#include "core/text/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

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

// The first CR or LF in [p, end), or end. memchr scans for LF, then for CR only up to it.
const char* FindLineEnd(const char* p, const char* end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
    return cr ? static_cast<const char*>(cr) : stop;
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
        const char* stop = FindLineEnd(p, end);
        lines.emplace_back(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        p = stop + 1;
        if (*stop == '\r' && p < end && *p == '\n') ++p;
    }
}

bool ReadLinesIfExists(const std::string& path, Lines& lines, bool nulEndsText) {
    lines.clear();
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return false;
        throw FileError(path, SystemReason(errno));
    }
    const int fd = file.get();
    // Read in blocks and cut lines as they come, so the whole file is never held twice.
    std::vector<char> block(kBufferSize);
    std::string partial;  // a line that runs over a block boundary
    bool pendingCR = false;
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(path, SystemReason(errno));
        }
        if (got == 0) break;
        std::size_t i = 0;
        std::size_t n = static_cast<std::size_t>(got);
        bool ended = false;
        if (nulEndsText) {
            if (const void* nul = std::memchr(block.data(), '\0', n)) {
                n = static_cast<std::size_t>(static_cast<const char*>(nul) - block.data());
                ended = true;
            }
        }
        if (pendingCR && block[0] == '\n') i = 1;
        pendingCR = false;
        const char* const base = block.data();
        const char* const end = base + n;
        const char* p = base + i;
        while (p < end) {
            const char* stop = FindLineEnd(p, end);
            if (stop == end) break;
            const std::size_t len = static_cast<std::size_t>(stop - p);
            if (partial.empty()) {
                lines.emplace_back(p, len);
            } else {
                partial.append(p, len);
                lines.push_back(std::move(partial));
                partial.clear();
            }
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
    if (!partial.empty()) lines.push_back(std::move(partial));
    return true;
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
}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void AtomicFile::fail(const std::string& reason) {
    fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    throw FileError(path_, reason);
}

void AtomicFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBufferSize) {
        flushBuffer();
        if (bytes.size() > kBufferSize) {
            buffer_.assign(bytes);
            flushBuffer();
            return;
        }
    }
    buffer_.append(bytes);
}

void AtomicFile::flushBuffer() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t put = ::write(fd_.get(), p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(SystemReason(errno));
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    buffer_.clear();
}

void AtomicFile::commit() {
    flushBuffer();
    if (::fsync(fd_.get()) != 0) fail(SystemReason(errno));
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
