// The journals of a data folder as read, kept between their readers: the caps, the earlier
// receivers, the scheduled sends, the segments' history and the report all read them through one
// index, and a journal is parsed again only when its file changed (a journal only grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/send/journal.h"
#include "core/store/folder_lock.h"

namespace listora {

class JournalIndex {
public:
    // The one index of this process.
    static JournalIndex& shared();
    // The journal as its file stands now. Throws FileError.
    std::shared_ptr<const JournalContent> read(const std::string& path);

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const JournalContent> content;
        std::size_t weight = 0;  // its recipients, the measure of what it holds in memory
        std::uint64_t used = 0;
    };
    // The index keeps at most this many recipients' journals; the least used go first.
    static constexpr std::size_t kMaxWeight = 4'000'000;

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::size_t weight_ = 0;
    std::uint64_t tick_ = 0;
};

// Calls `each` with every complete journal of a profile (of every profile when `profileId` is
// empty) that can be read, oldest first, through the index; one that cannot be read is passed over.
void ForEachJournal(const DataFolder& folder, std::string_view profileId,
                    const std::function<void(const std::string& path, const JournalContent& journal)>& each);

}  // namespace listora
