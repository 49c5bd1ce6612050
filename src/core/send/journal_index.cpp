/*
 * Keeps parsed journals in one process-wide cache keyed by path, and reuses an entry only while
 * the file's stamp is unchanged. Each entry weighs its recipient count plus one, and the least
 * recently used entries are dropped when the total would pass the limit. ForEachJournal walks a
 * profile's journals through this cache and passes over any that fail to read or are incomplete.
 */
#include "core/send/journal_index.h"

namespace listora {

JournalIndex& JournalIndex::shared() {
    static JournalIndex index;
    return index;
}

std::shared_ptr<const JournalContent> JournalIndex::read(const std::string& path) {
    // The stamp before the bytes: a journal that grows meanwhile is read again next time.
    const FileStamp stamp = StampOf(path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stamp of a missing file never counts as unchanged, so that path is read again rather
        // than served from the cache.
        if (auto it = entries_.find(path); it != entries_.end() && stamp.exists && it->second.stamp == stamp) {
            it->second.used = ++tick_;
            return it->second.content;
        }
    }
    // Parsing runs outside the lock, so two readers of one changed journal may both parse it. The
    // later one's entry then replaces the earlier one.
    auto content = std::make_shared<const JournalContent>(ReadJournal(path));
    const std::size_t weight = content->recipients.size() + 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) {
        weight_ -= it->second.weight;
        entries_.erase(it);
    }
    // The stale entry was already removed above, so an oversized journal is returned without
    // leaving anything in the cache.
    if (weight > kMaxWeight) return content;  // too big to keep beside the others
    // Evicts by the smallest use tick, found by a linear scan, until the new entry fits or the
    // cache is empty.
    while (weight_ + weight > kMaxWeight && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        weight_ -= oldest->second.weight;
        entries_.erase(oldest);
    }
    entries_[path] = Entry{stamp, content, weight, ++tick_};
    weight_ += weight;
    return content;
}

void ForEachJournal(const DataFolder& folder, std::string_view profileId,
                    const std::function<void(const std::string& path, const JournalContent& journal)>& each) {
    for (const std::string& path : ListJournals(folder, profileId)) {
        std::shared_ptr<const JournalContent> j;
        try {
            j = JournalIndex::shared().read(path);
        } catch (const std::exception&) {
            continue;  // a journal that cannot be read adds nothing
        }
        if (j->valid) each(path, *j);
    }
}

}  // namespace listora
