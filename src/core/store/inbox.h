// The inbox of a check: each batch the site hands over is appended and synced here before the
// program asks the site to delete it, so a crash, a kill or a power loss at any moment leaves
// every record on the site or on disk. The next merge (at the end of the check, or when the
// profile is next opened) moves the inbox into the lists and removes it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/store/data_folder.h"
#include "core/text/strings.h"
#include "core/text/unique_fd.h"

namespace listora {

enum class ReceiveKind { Subscribers, Unsubscribers };

std::string InboxFileName(std::string_view profileId, ReceiveKind kind);  // ID + "_subscr.inbox" …

// The lock a check of the profile holds from start to end, so that two programs on one data
// folder never fetch the same direction at once (the site hands a batch to whoever asks).
std::string CheckLockName(std::string_view profileId, ReceiveKind kind);

// Appends the items, one a line, and syncs the file (and, when it was created, its folder) to
// disk before returning. Takes the folder lock. Throws FileError.
void AppendToInbox(const DataFolder& folder, std::string_view profileId, ReceiveKind kind, const Lines& items);

// Appends the items to any file of the data folder in the same way.
void AppendDurably(const DataFolder& folder, std::string_view fileName, const Lines& items);
// The same for lines already joined, each ended by CR LF.
void AppendLinesDurably(const DataFolder& folder, std::string_view fileName, std::string bytes);

// Appends to a file of the data folder batch after batch and makes it all durable at once (an
// import's million consent events, written while the lists are saved). A torn last line that a
// crash left is ended first, so that the first line appended stays whole. The caller holds the
// folder lock. Throws FileError.
class DurableAppender {
public:
    DurableAppender(const DataFolder& folder, std::string_view fileName);
    // Lines, each ended by CR LF.
    void append(std::string_view lines);
    // Makes what was appended durable (and the file's name, when it was made here).
    void commit();
    // Cuts the file back to what it held before (none, when it was made here): nothing appended
    // stays.
    void rollback() noexcept;

private:
    std::string path_;
    UniqueFd fd_;
    off_t start_ = 0, written_ = 0, synced_ = 0;
    bool created_ = false, first_ = true;
};

// Where a check keeps the items the site sealed for another key: ID + "_unopened.txt". They are
// taken from the site all the same (nothing else could ever open them there) and kept here.
std::string UnopenedFileName(std::string_view profileId);

// The complete lines of an inbox; a last line without its line end (a write cut short) is left
// out: its batch was never deleted on the site. Empty when there is no inbox.
Lines ReadInbox(const std::string& path);
// The same for the inbox's bytes.
Lines ParseInbox(std::string_view bytes);

}  // namespace listora
