/*
 * Names a profile's inbox, check lock and unopened files, and appends lines so that they are on
 * disk before the call returns. AppendToInbox and AppendDurably join items with CR LF and pass
 * them to AppendLinesDurably, which takes the folder lock and drives one DurableAppender through
 * append and then commit. DurableAppender notes the file's end when it opens it, so that rollback
 * can cut the file back to that point. ReadInbox and ParseInbox keep only complete, non-empty
 * lines.
 */
#include "core/store/inbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/store/folder_lock.h"
#include "core/text/text_file.h"
#include "core/text/unique_fd.h"

namespace listora {

std::string InboxFileName(std::string_view profileId, ReceiveKind kind) {
    return std::string(profileId) + (kind == ReceiveKind::Subscribers ? "_subscr.inbox" : "_unsubscr.inbox");
}

std::string CheckLockName(std::string_view profileId, ReceiveKind kind) {
    // The profile ID is lowercased here but not in the inbox name, so IDs that differ only in
    // ASCII case share one check lock.
    return ToLowerAscii(profileId) + (kind == ReceiveKind::Subscribers ? "_subscr" : "_unsubscr") + ".checking";
}

std::string UnopenedFileName(std::string_view profileId) {
    return std::string(profileId) + "_unopened.txt";
}

void AppendToInbox(const DataFolder& folder, std::string_view profileId, ReceiveKind kind, const Lines& items) {
    AppendDurably(folder, InboxFileName(profileId, kind), items);
}

void AppendDurably(const DataFolder& folder, std::string_view fileName, const Lines& items) {
    if (items.empty()) return;
    std::size_t size = 0;
    // Each item plus its CR LF: the items "a" and "bc" reserve 1+2 + 2+2 = 7 bytes, so the joined
    // string is never reallocated.
    for (const std::string& item : items) size += item.size() + 2;
    std::string bytes;
    bytes.reserve(size);
    for (const std::string& item : items) {
        bytes += item;
        bytes += "\r\n";
    }
    AppendLinesDurably(folder, fileName, std::move(bytes));
}

void AppendLinesDurably(const DataFolder& folder, std::string_view fileName, std::string bytes) {
    if (bytes.empty()) return;
    // The folder must exist before FolderLock can create its lock file in it.
    EnsureFolder(folder.dir());
    FolderLock lock(folder.dir());
    DurableAppender file(folder, fileName);
    file.append(bytes);
    file.commit();
}

DurableAppender::DurableAppender(const DataFolder& folder, std::string_view fileName) : path_(folder.file(fileName)) {
    EnsureFolder(folder.dir());
    // Checked before open creates the file: commit then also syncs the folder, and rollback
    // deletes the file.
    created_ = !FileExists(path_);
    // Read as well as written: the last byte tells a torn line.
    fd_.reset(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) throw FileError(path_, FileReason(errno));
    // With O_APPEND every write lands at the end; start_ is the size before this appender wrote
    // anything.
    start_ = ::lseek(fd_.get(), 0, SEEK_END);
    if (start_ < 0) throw FileError(path_, std::strerror(errno));
    written_ = synced_ = start_;
}

void DurableAppender::append(std::string_view lines) {
    if (lines.empty()) return;
    if (first_ && start_ > 0) {
        // A torn line left by an earlier crash would glue onto the first line appended: end it.
        char last = '\n';
        // If pread fails, last stays '\n' and no line end is added.
        if (::pread(fd_.get(), &last, 1, start_ - 1) == 1 && last != '\n') {
            WriteFully(fd_.get(), "\r\n", path_);
            written_ += 2;
        }
    }
    first_ = false;
    WriteFully(fd_.get(), lines, path_);
    written_ += static_cast<off_t>(lines.size());
    // The disk starts on it now, so that commit() has little left to wait for.
    if (written_ - synced_ >= (8 << 20)) {
        ::sync_file_range(fd_.get(), synced_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
}

void DurableAppender::commit() {
    // When nothing was written, the descriptor stays open and no sync is done.
    if (written_ == start_) return;
    if (::fdatasync(fd_.get()) != 0 || !fd_.close()) throw FileError(path_, std::strerror(errno));
    // A new file's name is stored in its folder, so the folder is synced too.
    if (created_) SyncFolder(path_.substr(0, path_.rfind('/')));
}

void DurableAppender::rollback() noexcept {
    // The folder lock keeps every other writer out: a file made here goes again.
    if (created_) {
        ::unlink(path_.c_str());
    } else if (written_ != start_ && fd_ && ::ftruncate(fd_.get(), start_) == 0) {
        ::fdatasync(fd_.get());
    }
    written_ = synced_ = start_;
}

Lines ReadInbox(const std::string& path) {
    std::string text;
    ReadFileIfExists(path, text);
    return ParseInbox(text);
}

Lines ParseInbox(std::string_view bytes) {
    const std::size_t end = bytes.rfind('\n');
    // Everything after the last '\n' is cut: "a\nb" keeps only "a\n", and bytes without any '\n'
    // give no lines.
    const std::string_view text = bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
    Lines lines;
    SplitLines(text, lines);
    Lines kept;
    kept.reserve(lines.size());
    // Empty lines hold no item and are dropped.
    for (std::string& line : lines)
        if (!line.empty()) kept.push_back(std::move(line));
    return kept;
}

}  // namespace listora
