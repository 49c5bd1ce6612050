#include "core/lists/import.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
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

std::size_t ForEachFirstLine(std::string_view text, const std::function<void(std::string_view)>& keep,
                             const ProgressFn& progress) {
    if (text.size() >= 0xffffffffu) throw std::length_error("a text of 4 GiB or more cannot be compared in one pass");
    // The distinct lines by where they start in the text (a line runs to the next line end), and an
    // open-addressed table of their numbers, at most three quarters full: 4 + 4 to 8 bytes a
    // distinct line.
    // Where a line ends: at the next LF, or CR when the text holds any (most hold none).
    const bool anyCr = text.find('\r') != std::string_view::npos;
    auto endOf = [text, anyCr](std::size_t start) -> std::size_t {
        const char* p = text.data() + start;
        const std::size_t left = text.size() - start;
        const void* lf = std::memchr(p, '\n', left);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        if (anyCr)
            if (const void* cr = std::memchr(p, '\r', end - start))
                end = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
        return end;
    };
    auto lineAt = [text, &endOf](std::size_t start) { return text.substr(start, endOf(start) - start); };
    std::vector<std::uint32_t> kept;
    std::vector<std::uint32_t> table(1024, 0);  // 0: empty; else the kept line's number + 1
    std::size_t mask = table.size() - 1, lines = 0;
    const std::hash<std::string_view> hash;
    auto grow = [&] {
        std::vector<std::uint32_t> bigger(table.size() * 2, 0);
        const std::size_t m = bigger.size() - 1;
        for (std::uint32_t n = 0; n < kept.size(); ++n) {
            std::size_t at = hash(lineAt(kept[n])) & m;
            while (bigger[at] != 0) at = (at + 1) & m;
            bigger[at] = n + 1;
        }
        table.swap(bigger);
        mask = m;
    };
    // The lines are counted first (a quick pass over the line ends), for the progress.
    std::size_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++total;
        at = endOf(at);
        if (at == text.size()) break;
        if (text[at++] == '\r' && at < text.size() && text[at] == '\n') ++at;
    }
    ProgressReporter report(progress, total);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::string_view line = lineAt(start);
        ++lines;
        std::size_t at = hash(line) & mask;
        bool seen = false;
        // A kept line is this one when its bytes start so and a line end (or the text's end) follows.
        for (; table[at] != 0; at = (at + 1) & mask) {
            const std::size_t other = kept[table[at] - 1];
            if (other + line.size() <= text.size() && text.compare(other, line.size(), line) == 0 &&
                (other + line.size() == text.size() || text[other + line.size()] == '\n' ||
                 text[other + line.size()] == '\r')) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            table[at] = static_cast<std::uint32_t>(kept.size() + 1);
            kept.push_back(static_cast<std::uint32_t>(start));
            keep(line);
            if (kept.size() * 4 > table.size() * 3) grow();
        }
        // CR LF, a lone CR or a lone LF ends the line; a final line end adds no line.
        start += line.size();
        if (start < text.size() && text[start++] == '\r' && start < text.size() && text[start] == '\n') ++start;
        report.at(lines);
    }
    report.at(total);
    return lines;
}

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
