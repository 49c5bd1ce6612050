#include "core/lists/import.h"

#include <string_view>
#include <vector>

#include "core/text/address.h"
#include "core/text/string_index.h"
#include "core/text/text_file.h"

namespace listora {

bool ImportTextFile(const std::string& path, Lines& list) {
    if (!FileExists(path)) return false;
    Lines lines;
    if (!ReadLinesIfExists(path, lines, /*nulEndsText=*/true)) return false;
    list = std::move(lines);
    return true;
}

namespace {

// Keeps the first entry of each key (keys[i] is entry i's), in first-seen order.
std::size_t KeepFirstOfEachKey(Lines& list, const Lines& keys, StringIndex::Case mode, const ProgressFn& progress) {
    if (list.size() < 2) return 0;
    ProgressReporter report(progress, list.size());
    // First decide, with views into the keys as they stand, then move the kept entries up:
    // moving first would leave views into short strings dangling.
    std::vector<bool> keep(list.size());
    {
        StringIndex seen(list.size(), mode);
        for (std::size_t i = 0; i < list.size(); ++i) {
            keep[i] = seen.insert(keys[i]).second;
            report.at(i);
        }
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!keep[i]) continue;
        if (out != i) list[out] = std::move(list[i]);
        ++out;
    }
    const std::size_t removed = list.size() - out;
    list.resize(out);
    report.at(keep.size());
    return removed;
}

}  // namespace

std::size_t RemoveDuplicates(Lines& list, const ProgressFn& progress) {
    return KeepFirstOfEachKey(list, list, StringIndex::Case::Exact, progress);
}

std::size_t RemoveDuplicateAddresses(Lines& list, const ProgressFn& progress) {
    Lines keys;
    keys.reserve(list.size());
    for (const std::string& entry : list) {
        OneAddress one = ParseOneAddress(entry);
        keys.push_back(one.ok ? std::move(one.address) : std::string(Trim(entry)));
    }
    return KeepFirstOfEachKey(list, keys, StringIndex::Case::IgnoreAscii, progress);
}

}  // namespace listora
