#include "store/inbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/folder_lock.h"
#include "text/text_file.h"

namespace listora {

std::string InboxFileName(std::string_view profileId, ReceiveKind kind) {
    return std::string(profileId) +
           (kind == ReceiveKind::Subscribers ? "_subscr.inbox" : "_unsubscr.inbox");
}

std::string CheckLockName(std::string_view profileId, ReceiveKind kind) {
    return ToLowerAscii(profileId) + (kind == ReceiveKind::Subscribers ? "_subscr" : "_unsubscr") + ".checking";
}

std::string UnopenedFileName(std::string_view profileId) {
    return std::string(profileId) + "_unopened.txt";
}

void AppendToInbox(const DataFolder& folder, std::string_view profileId, ReceiveKind kind,
                   const Lines& items) {
    AppendDurably(folder, InboxFileName(profileId, kind), items);
}

void AppendDurably(const DataFolder& folder, std::string_view fileName, const Lines& items) {
    if (items.empty()) return;
    std::string bytes;
    for (const std::string& item : items) {
        bytes += item;
        bytes += "\r\n";
    }
    EnsureFolder(folder.dir());
    FolderLock lock(folder.dir());
    const std::string path = folder.file(fileName);
    const bool existed = FileExists(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError(path, FileReason(errno));
    // A torn line left by an earlier crash would glue onto this batch's first line: end it.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') bytes.insert(0, "\r\n");
    }
    try {
        WriteFully(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::fdatasync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        throw FileError(path, std::strerror(err));
    }
    ::close(fd);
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
