#include "core/store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/text/strings.h"
#include "core/text/unique_fd.h"

namespace listora {

namespace {

std::mutex gConfigMutex;
std::string gOwnerName = "listora";
std::chrono::milliseconds gWait{10000};

// One entry per locked folder of this process: the thread holding it, how deep, the descriptor.
struct Held {
    std::thread::id thread;
    int depth = 0;
    UniqueFd fd;  // holds the flock; closing it lets the lock go
};
std::mutex gHeldMutex;
std::map<std::string, Held>& HeldLocks() {
    static std::map<std::string, Held> held;
    return held;
}

std::string ReadHolder(int fd) {
    char buf[256];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return "another program";
    std::string text = Trim(std::string_view(buf, static_cast<std::size_t>(n)));
    const std::size_t sp = text.rfind(' ');
    if (text.empty()) return "another program";
    if (sp == std::string::npos) return text;
    return text.substr(0, sp) + " (PID " + text.substr(sp + 1) + ")";
}

}  // namespace

LockBusy::LockBusy(std::string path, std::string holder)
    : FileError(std::move(path), "the data folder is in use by " + holder), holder_(std::move(holder)) {}

void SetLockOwnerName(std::string name) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gOwnerName = std::move(name);
}

void SetLockWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gWait = wait;
}

std::chrono::milliseconds LockWait() {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    return gWait;
}

FolderLock::FolderLock(const std::string& folder) : FolderLock(folder, LockWait()) {}

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds wait, std::string_view name, bool exclusive)
    : folder_(PathJoin(folder, name)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    const std::string path = folder_;
    const std::thread::id self = std::this_thread::get_id();
    // Within the process: the same thread nests, another thread waits its turn.
    for (;;) {
        std::unique_lock<std::mutex> lock(gHeldMutex);
        auto it = HeldLocks().find(folder_);
        if (it == HeldLocks().end()) break;
        if (exclusive) throw LockBusy(path, ReadHolder(it->second.fd.get()));
        if (it->second.thread == self) {
            ++it->second.depth;
            return;
        }
        lock.unlock();
        if (Clock::now() >= deadline) throw LockBusy(path, "another task of this program");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw FileError(path, FileReason(errno));
    const int fd = file.get();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) throw FileError(path, std::strerror(errno));
        if (Clock::now() >= deadline) throw LockBusy(path, ReadHolder(fd));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string owner;
    {
        std::lock_guard<std::mutex> lock(gConfigMutex);
        owner = gOwnerName + " " + std::to_string(::getpid()) + "\n";
    }
    // The holder's name is a courtesy for whoever waits; failing to write it changes nothing.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, owner.data(), owner.size(), 0);
    }
    std::lock_guard<std::mutex> lock(gHeldMutex);
    // Another thread of this process may have taken it between the check and the flock: flock
    // locks of one process on separate descriptors exclude each other, so this cannot happen.
    HeldLocks()[folder_] = Held{self, 1, std::move(file)};
}

FolderLock::~FolderLock() {
    std::lock_guard<std::mutex> lock(gHeldMutex);
    auto it = HeldLocks().find(folder_);
    if (it == HeldLocks().end()) return;
    if (--it->second.depth > 0) return;
    const UniqueFd fd = std::move(it->second.fd);
    HeldLocks().erase(it);
    ::flock(fd.get(), LOCK_UN);
}

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<unsigned long long>(st.st_size);
    s.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace listora
