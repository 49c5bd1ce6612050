// Line-based text files: reading with any line end, writing atomically with CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text/strings.h"
#include "core/text/unique_fd.h"

namespace listora {

// A file that could not be read or written: carries the path and the system's reason.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, std::string reason);
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// Every file the program writes is its user's alone: the lists, logs and settings hold people's
// addresses or passwords, and the folder they are in may be open to every local user.
enum class FileAccess {
    Private,  // always 0600
    Export,   // a file the user asked for: 0600, or less where the user's umask takes more away
};

// The reason of a failed open or create, in words: a symbolic link where the program writes
// (refused with O_NOFOLLOW) says so and what to do.
std::string FileReason(int err);

// Splits `text` into lines: CR LF, a lone CR or a lone LF ends a line; a final line end adds no
// empty line. Appends to `lines`.
void SplitLines(std::string_view text, Lines& lines);

// Replaces `lines` with the lines of the file. Returns false, leaving `lines` empty, when the file
// does not exist; throws FileError when it exists but cannot be read. With `nulEndsText` a NUL
// byte ends the text, as it does for a text file the user imports.
bool ReadLinesIfExists(const std::string& path, Lines& lines, bool nulEndsText = false);

// A fingerprint of a line's bytes: a cheap way to tell that a line is still the one that was read.
std::uint64_t LineFingerprint(std::string_view line);

// What a reading can tell of the lines besides their text.
struct LinesRead {
    std::vector<std::uint64_t> fingerprints;  // of each line, in order
    // The file was, all through the reading, exactly as an AtomicFile that stamped it left it.
    bool stamped = false;
};
// As above (without `nulEndsText`), also filling `read`.
bool ReadLinesIfExists(const std::string& path, Lines& lines, LinesRead& read);

// Replaces `bytes` with the file's content. Returns false, leaving it empty, when the file does
// not exist; throws FileError when it exists but cannot be read.
bool ReadFileIfExists(const std::string& path, std::string& bytes);

// Writes all of `bytes` to an open file, retrying short writes; throws FileError naming `path`.
void WriteFully(int fd, std::string_view bytes, const std::string& path);
// Makes the folder's entries (a file created or renamed in it) durable; errors are ignored.
void SyncFolder(const std::string& folder);

bool FileExists(const std::string& path);
// Deletes the file when it exists; throws FileError when it exists and cannot be deleted.
void RemoveFileIfExists(const std::string& path);

// Writes a file so that a crash leaves either the old content or the new, whole: the data goes
// to a temporary file in the same folder, is flushed to disk, and is renamed over the target.
class AtomicFile {
public:
    AtomicFile(std::string path, FileAccess access);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // discards the temporary file unless commit() succeeded

    void write(std::string_view bytes);
    void writeLine(std::string_view line) {
        write(line);
        write("\r\n");
    }
    // Marks the file at commit with its size and time of last change, so that a later reading
    // can tell that nobody has changed it since (where the file system keeps such marks).
    void stampOnCommit() { stamp_ = true; }
    void commit();

private:
    class Writer;

    void flushBuffer();
    void writeNow(std::string_view bytes);  // on this thread, with the writer idle
    void handOff();
    void stopWriter();
    void stopDropping();
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string tempPath_;
    UniqueFd fd_;
    std::string buffer_;
    // A large file's full buffers are written by a thread of their own while the next is filled;
    // started at the first full buffer, so a small file never starts one.
    std::unique_ptr<Writer> writer_;
    // The file being replaced, a large one, leaves the page cache meanwhile on a thread of its own:
    // dropped at the rename, its pages would hold the commit up.
    std::thread dropping_;
    bool committed_ = false;
    bool stamp_ = false;
};

// Removes the temporary files of saves that a crash interrupted: those in `folder` older than
// `age` (a save that is still running is far younger). Errors are ignored.
void RemoveStaleSaveFiles(const std::string& folder, long ageSeconds = 600);

// Writes every line followed by CR LF, atomically.
void WriteLines(const std::string& path, const Lines& lines, FileAccess access = FileAccess::Private);

// Every line of the file followed by CR LF; the empty text when the file does not exist.
std::string LoadTextFile(const std::string& path);

}  // namespace listora
