// Adding imported addresses to the subscribers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "core/text/clock.h"
#include "core/text/string_index.h"
#include "core/text/strings.h"

namespace listora {

struct AddCounts {
    std::size_t added = 0;     // new records
    std::size_t updated = 0;   // subscribers already there whose name (or other field) the entry changed
    std::size_t present = 0;   // entries whose address was a subscriber's already (updated or not)
    std::size_t repeated = 0;  // entries whose address an earlier entry had
    // Each updated record's row and its text before, to put back when the change cannot be saved.
    std::vector<std::pair<std::size_t, std::string>> previous;
};

// Values of the entries, `width` of each, kept one after another in one text (a million entries
// make no million strings).
struct EntryValues {
    std::size_t width = 0;
    std::string text;
    std::vector<std::size_t> ends;  // where each value ends in `text`

    void add(std::string_view value) {
        text += value;
        ends.push_back(text.size());
    }
    std::string_view at(std::size_t entry, std::size_t k) const {
        const std::size_t i = entry * width + k, start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(text).substr(start, ends[i] - start);
    }
    std::size_t entries() const { return width == 0 ? 0 : ends.size() / width; }
};

// The fields the entries give their records besides the address: `fields` are indexes into
// RPostUnit::kKeys (the name, the company, sect0 to sect9), `values` holds entry i's value of
// fields[k] at (i, k). An empty value sets nothing.
struct EntryFields {
    std::vector<std::size_t> fields;
    EntryValues values;
};

// What became of each entry, when the caller asks; a repeat names the entry that came first.
enum class EntryFate : std::uint8_t { Added, Updated, Present, Repeated };
struct EntryOutcome {
    EntryFate fate = EntryFate::Added;
    std::size_t first = 0;
};

// The pending addresses as an addition looks them up: an index of them, letter case aside, and
// each entry's id in it. Ids count in order of first appearance, so an entry is the first of its
// address when its id is the number of distinct addresses before it. Made once where the caller
// needs it too; the entries must stay where they are while it is used.
struct PendingIndex {
    StringIndex addresses{0, StringIndex::Case::IgnoreAscii};
    std::vector<std::uint32_t> idOf;
};
PendingIndex IndexPending(const Lines& pending);

// One address, one subscriber: addresses compare without letter case, as everywhere else. An entry
// whose address came earlier among the pending adds nothing; one whose address is a subscriber's
// already adds nothing either, and when `names` gives it a name other than the record's, the record
// takes that name. Every other entry gets a new record appended to `subscribers`, in order: ID
// "yymmddhhnn" + eight random letters, the record's date, the entry as `email`, status "old".
// Linear time.
AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env,
                           const ProgressFn& progress = {}, const Lines* names = nullptr);
// The same, where the entries give other fields too (`fields`, set and updated as the name is:
// a record that already holds every value given stays as it is), and each entry's fate is
// written to `outcomes` when given. Here every entry whose address an earlier entry had is a
// repeat and changes nothing, whether or not that address was a subscriber's already.
// `indexed`, when given, is IndexPending(pending).
AddCounts AddToSubscribers(Lines& subscribers, const Lines& pending, const Environment& env, const ProgressFn& progress,
                           const Lines* names, const EntryFields* fields, std::vector<EntryOutcome>* outcomes,
                           const PendingIndex* indexed = nullptr);

}  // namespace listora
