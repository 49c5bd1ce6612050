// The data folder's write lock. Every read-change-save of a profile's lists, by the desktop
// program or listora-cli, holds it; the system releases it when a process dies, so a crash never
// leaves the folder locked.
#pragma once

#include <chrono>
#include <string>

#include "core/text/text_file.h"

namespace listora {

inline constexpr std::string_view kLockFile = "listora.lock";

// The lock could not be had within the wait: names the program and PID that hold it.
class LockBusy : public FileError {
public:
    LockBusy(std::string path, std::string holder);
    const std::string& holder() const { return holder_; }

private:
    std::string holder_;
};

// The name this process writes into the lock file beside its PID ("listora-cli", "mlx2").
void SetLockOwnerName(std::string name);
// How long a lock waits for another process before it gives up with LockBusy.
void SetLockWait(std::chrono::milliseconds wait);
std::chrono::milliseconds LockWait();

// Holds the lock of `folder` for its lifetime. Nested locks of one thread share the first one;
// another thread of the same process waits as another process would.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    // `name` chooses another lock file of the folder (one check of a profile at a time).
    // `exclusive`: held once in all, even by one thread of this process (a send's run lock,
    // which passes from the thread that took it to the one that sends).
    FolderLock(const std::string& folder, std::chrono::milliseconds wait, std::string_view name = kLockFile,
               bool exclusive = false);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::string folder_;
};

// What a file looked like when it was read: a save renames a new file over it, so a change of
// inode, size or time means another program wrote it.
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

}  // namespace listora
