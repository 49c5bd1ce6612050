#include "core/store/post_lists.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/store/post_unit.h"
#include "core/text/parallel.h"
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
    const std::vector<std::uint64_t>& known = saved ? saved->fingerprints : kNone;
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
    if (saved) saved->fingerprints = std::move(prints);
}

void LoadProfileList(const std::string& path, Lines& list, SavedLines* saved) {
    if (!saved) {
        ReadLinesIfExists(path, list);
        return;
    }
    LinesRead read;
    ReadLinesIfExists(path, list, read);
    saved->fingerprints.clear();
    if (read.stamped) saved->fingerprints = std::move(read.fingerprints);
}

}  // namespace listora
