#include "core/store/post_lists.h"

#include <utility>
#include <vector>

#include "core/store/post_unit.h"
#include "core/text/text_file.h"

namespace listora {

void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers) {
    // Lines whose text changes (a "new" record turning "old", a line not yet in canonical form),
    // kept aside until the files are safely written.
    std::vector<std::pair<std::size_t, std::string>> changed;
    std::vector<std::size_t> turnedOld;  // lines that only change "status=new" to "status=old"
    {
        AtomicFile file(folder.file(SubscribersFileName(profileId)), FileAccess::Private);
        PostUnitValues values;
        std::string scratch;
        std::string text;
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            const std::string& line = subscribers[i];
            if (IsSavedPostUnitText(line)) {  // already as a save writes it
                file.writeLine(line);
                continue;
            }
            if (IsSavedPostUnitText(line, "new")) {
                file.write(std::string_view(line).substr(0, line.size() - 3));
                file.writeLine("old");
                turnedOld.push_back(i);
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
    for (std::size_t index : turnedOld) subscribers[index].replace(subscribers[index].size() - 3, 3, "old");
}

void LoadProfileList(const std::string& path, Lines& list) {
    ReadLinesIfExists(path, list);
}

}  // namespace listora
