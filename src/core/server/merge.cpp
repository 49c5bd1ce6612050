/*
 * Merges received records and addresses into the profile's lists with hash indexes rather than
 * comparing every pair. Records are rewritten through the post-unit parser to set their status
 * field. New entries are put at the front of the list, taken from the end of the received list, so
 * the last received comes first.
 */
#include "core/server/merge.h"

#include <algorithm>

#include "core/store/post_unit.h"
#include "core/store/rows.h"
#include "core/text/string_index.h"

namespace listora {

namespace {

// Larger than any position, so std::min below picks any real entry over it.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Parses the record, overwrites its last field (the status) and writes it out again; the other
// fields are kept as parsed.
std::string WithStatus(std::string_view text, std::string_view status) {
    PostUnitValues values;
    std::string scratch;
    ParsePostUnit(text, values, scratch);
    values[kPostUnitFieldCount - 1] = status;
    std::string out;
    AppendPostUnitText(out, values);
    return out;
}

}  // namespace

SubscriberMerge MergeSubscriptions(Lines& subscribers, const Lines& received) {
    // Received records have distinct IDs and distinct e-mails (the check collected them so), so
    // a subscriber matches at most one by ID and one by e-mail.
    Lines keys;
    // Room for the two keys of every record, so emplace_back never reallocates in the loop.
    keys.reserve(2 * received.size());
    StringIndex byId(received.size()), byEmail(received.size(), StringIndex::Case::IgnoreAscii);
    std::vector<std::size_t> idEntry, emailEntry;
    {
        PostUnitValues values;
        std::string scratch;
        for (std::size_t i = 0; i < received.size(); ++i) {
            ParsePostUnit(received[i], values, scratch);
            // Only the first record with a given key gets an entry; idEntry[id] and emailEntry[id]
            // hold that record's position, which relies on the indexes handing out ids in
            // insertion order.
            if (byId.insert(keys.emplace_back(values[0])).second) idEntry.push_back(i);
            if (byEmail.insert(keys.emplace_back(values[1])).second) emailEntry.push_back(i);
        }
    }
    std::vector<bool> removed(received.size());
    SubscriberMerge counts;
    PostUnitValues values;
    std::string scratch;
    std::size_t left = received.size();
    // Stops early once every received record has been taken.
    for (std::size_t i = 0; i < subscribers.size() && left > 0; ++i) {
        // Mask 0b11 parses only fields 0 and 1.
        ParsePostUnitFields(subscribers[i], 0b11, values, scratch);  // ID and e-mail
        std::size_t kept = kNone;
        for (const auto& [index, entries, key] :
             {std::tuple{&byId, &idEntry, values[0]}, std::tuple{&byEmail, &emailEntry, values[1]}}) {
            const std::uint32_t id = index->find(key);
            if (id == StringIndex::kMissing) continue;
            const std::size_t entry = (*entries)[id];
            // A record already taken by an earlier subscriber is not taken again, so a later
            // duplicate keeps its own line.
            if (removed[entry]) continue;
            removed[entry] = true;
            --left;
            // If the ID matches record 5 and the e-mail matches record 2, both are taken and
            // record 2 replaces the line; record 5 goes nowhere.
            kept = std::min(kept, entry);
        }
        if (kept == kNone) continue;
        subscribers[i] = WithStatus(received[kept], "old");
        ++counts.replaced;
    }
    Lines top;
    top.reserve(left + subscribers.size());
    // With received a, b, c all unmatched, the front becomes c, b, a, followed by the existing
    // subscribers.
    for (std::size_t i = received.size(); i-- > 0;)
        if (!removed[i]) top.push_back(WithStatus(received[i], "new"));
    counts.added = top.size();
    // With nothing added, the list is left as it is.
    if (!top.empty()) {
        std::move(subscribers.begin(), subscribers.end(), std::back_inserter(top));
        subscribers = std::move(top);
    }
    return counts;
}

std::size_t MergeUnsubscriptions(Lines& unsubscribers, const Lines& received) {
    StringIndex listed(unsubscribers.size(), StringIndex::Case::IgnoreAscii);
    for (const std::string& entry : unsubscribers) listed.insert(entry);
    Lines top;
    for (std::size_t i = received.size(); i-- > 0;)
        if (listed.find(received[i]) == StringIndex::kMissing) top.push_back(ToLowerAscii(received[i]));
    const std::size_t added = top.size();
    if (added > 0) {
        top.reserve(added + unsubscribers.size());
        std::move(unsubscribers.begin(), unsubscribers.end(), std::back_inserter(top));
        unsubscribers = std::move(top);
    }
    return added;
}

RemovalCounts RemoveAddresses(Lines& subscribers, Lines& unsubscribers, const Lines& addresses) {
    StringIndex set(addresses.size(), StringIndex::Case::IgnoreAscii);
    for (const std::string& a : addresses) set.insert(a);

    RemovalCounts counts;
    std::vector<std::size_t> rows;
    std::string scratch;
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
        // Field 1 of a subscriber record is its e-mail.
        const std::string_view email = PostUnitFieldValue(subscribers[i], 1, scratch);
        if (set.find(email) != StringIndex::kMissing) rows.push_back(i);
    }
    // The row positions are gathered in ascending order; the count comes from DeleteRows.
    counts.subscribers = DeleteRows(subscribers, rows);
    rows.clear();
    for (std::size_t i = 0; i < unsubscribers.size(); ++i)
        if (set.find(unsubscribers[i]) != StringIndex::kMissing) rows.push_back(i);
    counts.unsubscribers = DeleteRows(unsubscribers, rows);
    return counts;
}

}  // namespace listora
