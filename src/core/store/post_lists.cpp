#include "core/store/post_lists.h"

#include <utility>
#include <vector>

#include "core/store/post_unit.h"
#include "core/text/parallel.h"
#include "core/text/text_file.h"

namespace listora {

void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers) {
    // How each line is written: as it is (already as a save writes it), with "status=new" turned
    // "old", or rebuilt. Looked at first, on every core: it reads every byte of the list.
    enum Verdict : unsigned char { kAsItIs, kTurnsOld, kRebuilt };
    std::vector<unsigned char> verdict(subscribers.size());
    InParts(subscribers.size(), 1 << 16, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            verdict[i] = IsSavedPostUnitText(subscribers[i])          ? kAsItIs
                         : IsSavedPostUnitText(subscribers[i], "new") ? kTurnsOld
                                                                      : kRebuilt;
    });
    // Lines whose text changes (a "new" record turning "old", a line not yet in canonical form),
    // kept aside until the files are safely written.
    std::vector<std::pair<std::size_t, std::string>> changed;
    {
        AtomicFile file(folder.file(SubscribersFileName(profileId)), FileAccess::Private);
        PostUnitValues values;
        std::string scratch;
        std::string text;
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            const std::string& line = subscribers[i];
            if (verdict[i] == kAsItIs) {
                file.writeLine(line);
                continue;
            }
            if (verdict[i] == kTurnsOld) {
                file.write(std::string_view(line).substr(0, line.size() - 3));
                file.writeLine("old");
                continue;
            }
            ParsePostUnit(subscribers[i], values, scratch);
            values[kPostUnitFieldCount - 1] = "old";
            text.clear();
            AppendPostUnitText(text, values);
            file.writeLine(text);
            if (text != subscribers[i]) changed.emplace_back(i, text);
        }
        file.commit();
    }
    WriteLines(folder.file(UnsubscribersFileName(profileId)), unsubscribers);
    for (auto& [index, text] : changed) subscribers[index] = std::move(text);
    for (std::size_t i = 0; i < subscribers.size(); ++i)
        if (verdict[i] == kTurnsOld) subscribers[i].replace(subscribers[i].size() - 3, 3, "old");
}

void LoadProfileList(const std::string& path, Lines& list) {
    ReadLinesIfExists(path, list);
}

}  // namespace listora
