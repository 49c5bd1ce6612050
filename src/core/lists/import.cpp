#include "core/lists/import.h"

#include <string_view>
#include <vector>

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

std::size_t RemoveDuplicates(Lines& list, const ProgressFn& progress) {
    if (list.size() < 2) return 0;
    ProgressReporter report(progress, list.size());
    // First decide, with views into the entries as they stand, then move the kept ones up:
    // moving first would leave views into short strings dangling.
    std::vector<bool> keep(list.size());
    {
        StringIndex seen(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            keep[i] = seen.insert(list[i]).second;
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

}  // namespace listora
