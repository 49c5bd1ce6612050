#include "core/store/post_lists.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/store/post_unit.h"
#include "core/text/parallel.h"
#include "core/text/string_index.h"
#include "core/text/strings.h"
#include "core/text/text_file.h"

namespace listora {

namespace {

constexpr std::size_t kAhead = 4;  // lines whose bytes the save asks for ahead

}  // namespace

void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers, SavedLines* saved) {
    // How each line is written: as it is (already as a save writes it), with "status=new" turned
    // "old", or rebuilt.
    enum Verdict : unsigned char { kAsItIs, kTurnsOld, kRebuilt, kUnknown };
    auto judge = [](const std::string& line) {
        return IsSavedPostUnitText(line) ? kAsItIs : IsSavedPostUnitText(line, "new") ? kTurnsOld : kRebuilt;
    };
    // Lines still as a save wrote them are known by their fingerprints, taken one by one as the
    // lines are copied for the writer; without them every line is looked over first, on every
    // core, as that reads every byte of the list.
    static const std::vector<std::uint64_t> kNone;
    const std::vector<std::uint64_t>& known = saved && saved->savedForm ? saved->fingerprints : kNone;
    std::vector<unsigned char> verdict(subscribers.size(), kUnknown);
    // So are the lines past those known when there are many of them (an import, a large check).
    const std::size_t first = known.empty() ? 0 : std::min(known.size(), subscribers.size());
    if (subscribers.size() - first > first / 8) {
        InParts(subscribers.size() - first, 1 << 16, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t i = first + from; i < first + to; ++i) verdict[i] = judge(subscribers[i]);
        });
    }
    // What is known of the lines once written.
    std::vector<std::uint64_t> prints(saved ? subscribers.size() : 0);
    // Lines whose text changes (a "new" record turning "old", a line not yet in canonical form),
    // kept aside until the files are safely written.
    std::vector<std::pair<std::size_t, std::string>> changed;
    std::vector<std::size_t> turnsOld;
    {
        AtomicFile file(folder.file(SubscribersFileName(profileId)), FileAccess::Private);
        PostUnitValues values;
        std::string scratch;
        std::string text;
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            const std::string& line = subscribers[i];
            if (i + kAhead < subscribers.size()) PrefetchText(subscribers[i + kAhead]);
            if (verdict[i] == kUnknown) {
                const std::uint64_t print = LineFingerprint(line);
                if (i < known.size() && print == known[i]) {
                    file.writeLine(line);
                    prints[i] = print;
                    continue;
                }
                verdict[i] = judge(line);
            }
            if (verdict[i] == kAsItIs) {
                file.writeLine(line);
                if (saved) prints[i] = LineFingerprint(line);
                continue;
            }
            if (verdict[i] == kTurnsOld) {
                file.write(std::string_view(line).substr(0, line.size() - 3));
                file.writeLine("old");
                turnsOld.push_back(i);
                continue;
            }
            ParsePostUnit(line, values, scratch);
            values[kPostUnitFieldCount - 1] = "old";
            text.clear();
            AppendPostUnitText(text, values);
            file.writeLine(text);
            if (saved) prints[i] = LineFingerprint(text);
            if (text != line) changed.emplace_back(i, text);
        }
        // Every line is now as a save writes it: a later load may take the file's word for it.
        file.stampOnCommit();
        file.commit();
    }
    WriteLines(folder.file(UnsubscribersFileName(profileId)), unsubscribers);
    for (auto& [index, text] : changed) subscribers[index] = std::move(text);
    for (const std::size_t i : turnsOld) {
        subscribers[i].replace(subscribers[i].size() - 3, 3, "old");
        if (saved) prints[i] = LineFingerprint(subscribers[i]);
    }
    if (saved) {
        saved->fingerprints = std::move(prints);
        saved->savedForm = true;
    }
}

void LoadProfileList(const std::string& path, Lines& list, SavedLines* saved) {
    if (!saved) {
        ReadLinesIfExists(path, list);
        return;
    }
    LinesRead read;
    ReadLinesIfExists(path, list, read);
    saved->fingerprints = std::move(read.fingerprints);
    saved->savedForm = read.stamped;
}

std::vector<std::uint64_t> FingerprintsOf(const Lines& lines) {
    std::vector<std::uint64_t> prints;
    prints.reserve(lines.size());
    for (const std::string& line : lines) prints.push_back(LineFingerprint(line));
    return prints;
}

namespace {

std::vector<std::uint64_t> Sorted(std::vector<std::uint64_t> prints) {
    std::sort(prints.begin(), prints.end());
    return prints;
}

bool Holds(const std::vector<std::uint64_t>& sorted, std::uint64_t print) {
    return std::binary_search(sorted.begin(), sorted.end(), print);
}

// Addresses as keys of a case-blind index, which keeps views: the strings stay put.
class AddressSet {
public:
    explicit AddressSet(std::size_t expected) : index_(expected, StringIndex::Case::IgnoreAscii) {
        keys_.reserve(expected);
    }
    // The address's id (in order of first insertion) and whether it was new.
    std::pair<std::uint32_t, bool> insert(std::string_view address) {
        if (const std::uint32_t id = index_.find(address); id != StringIndex::kMissing) return {id, false};
        keys_.emplace_back(address);  // never beyond what was reserved, so no view moves
        return index_.insert(keys_.back());
    }
    bool contains(std::string_view address) const { return index_.find(address) != StringIndex::kMissing; }
    std::uint32_t find(std::string_view address) const { return index_.find(address); }

private:
    std::vector<std::string> keys_;
    StringIndex index_;
};

}  // namespace

void MergeListsFromFiles(Lines& subscribers, Lines& unsubscribers, const Lines& fileSubscribers,
                         const Lines& fileUnsubscribers, const std::vector<std::uint64_t>& subscribersBase,
                         const std::vector<std::uint64_t>& unsubscribersBase) {
    std::string scratch;
    // A record is known by its address; one without an address by its whole text.
    auto addressOf = [&scratch](const std::string& record) {
        std::string address = PostUnitAddress(record, scratch);
        return address.empty() ? "\n" + record : address;
    };

    // The unsubscribers first: whoever left there leaves the subscribers here too.
    const std::vector<std::uint64_t> unsubscribedBefore = Sorted(unsubscribersBase);
    const std::vector<std::uint64_t> fileUnsubscriberPrints = FingerprintsOf(fileUnsubscribers);
    const std::vector<std::uint64_t> unsubscribedThere = Sorted(fileUnsubscriberPrints);
    Lines unsubscribedHere;
    unsubscribedHere.reserve(unsubscribers.size() + fileUnsubscribers.size());
    AddressSet leftOnlyHere(unsubscribers.size());  // unsubscriptions not written yet
    for (std::string& line : unsubscribers) {
        const std::uint64_t print = LineFingerprint(line);
        const bool before = Holds(unsubscribedBefore, print);
        if (before && !Holds(unsubscribedThere, print)) continue;  // taken out there
        if (!before && !Holds(unsubscribedThere, print)) leftOnlyHere.insert(Trim(line));
        unsubscribedHere.push_back(std::move(line));
    }
    AddressSet leftHere(unsubscribedHere.size() + fileUnsubscribers.size());
    for (const std::string& line : unsubscribedHere) leftHere.insert(Trim(line));
    AddressSet leftThere(fileUnsubscribers.size());
    for (std::size_t i = 0; i < fileUnsubscribers.size(); ++i) {
        const std::string& line = fileUnsubscribers[i];
        if (Holds(unsubscribedBefore, fileUnsubscriberPrints[i])) continue;
        leftThere.insert(Trim(line));
        if (leftHere.insert(Trim(line)).second) unsubscribedHere.push_back(line);
    }

    // The records the file gained or changed since, by address (the first of an address).
    const std::vector<std::uint64_t> before = Sorted(subscribersBase);
    const std::vector<std::uint64_t> fileSubscriberPrints = FingerprintsOf(fileSubscribers);
    const std::vector<std::uint64_t> there = Sorted(fileSubscriberPrints);
    AddressSet gained(fileSubscribers.size());
    std::vector<std::size_t> gainedLine;  // by id
    for (std::size_t i = 0; i < fileSubscribers.size(); ++i)
        if (!Holds(before, fileSubscriberPrints[i]) && gained.insert(addressOf(fileSubscribers[i])).second)
            gainedLine.push_back(i);
    std::vector<bool> taken(gainedLine.size(), false);

    Lines merged;
    merged.reserve(subscribers.size() + gainedLine.size());
    for (std::string& line : subscribers) {
        const std::uint64_t print = LineFingerprint(line);
        if (Holds(before, print) && !Holds(there, print)) {
            // Untouched here, changed or taken out there: the file's word holds.
            const std::uint32_t id = gained.find(addressOf(line));
            if (id != StringIndex::kMissing && !taken[id]) {
                merged.push_back(fileSubscribers[gainedLine[id]]);
                taken[id] = true;
            }
            continue;
        }
        merged.push_back(std::move(line));
    }
    AddressSet here(merged.size() + gainedLine.size());
    for (const std::string& line : merged) here.insert(addressOf(line));
    for (std::size_t id = 0; id < gainedLine.size(); ++id) {
        if (taken[id]) continue;
        const std::string& line = fileSubscribers[gainedLine[id]];
        const std::string address = addressOf(line);
        if (!leftOnlyHere.contains(address) && here.insert(address).second) merged.push_back(line);
    }
    std::erase_if(merged, [&](const std::string& line) { return leftThere.contains(addressOf(line)); });
    subscribers = std::move(merged);
    unsubscribers = std::move(unsubscribedHere);
}

}  // namespace listora
