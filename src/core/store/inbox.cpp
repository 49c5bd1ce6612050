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
    EnsureFolder(folder.dir());
    FolderLock lock(folder.dir());
    const std::string path = folder.file(fileName);
    const bool existed = FileExists(path);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) throw FileError(path, FileReason(errno));
    const int fd = file.get();
    // A torn line left by an earlier crash would glue onto this batch's first line: end it.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') bytes.insert(0, "\r\n");
    }
    WriteFully(fd, bytes, path);
    if (::fdatasync(fd) != 0 || !file.close()) throw FileError(path, std::strerror(errno));
    if (!existed) SyncFolder(folder.dir());
}

Lines ReadInbox(const std::string& path) {
    std::string text;
    ReadFileIfExists(path, text);
    return ParseInbox(text);
}

Lines ParseInbox(std::string_view bytes) {
    const std::size_t end = bytes.rfind('\n');
    const std::string_view text = bytes.substr(0, end == std::string_view::npos ? 0 : end + 1);
    Lines lines;
    SplitLines(text, lines);
    Lines kept;
    kept.reserve(lines.size());
    for (std::string& line : lines)
        if (!line.empty()) kept.push_back(std::move(line));
    return kept;
}

}  // namespace listora
