#include "store/post_lists.h"

#include <utility>
#include <vector>

#include "store/post_unit.h"
#include "text/text_file.h"

namespace listora {

void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers) {
    // Lines whose text changes (a "new" record turning "old", a line not yet in canonical form),
    // kept aside until the files are safely written.
    std::vector<std::pair<std::size_t, std::string>> changed;
    {
        AtomicFile file(folder.file(SubscribersFileName(profileId)), FileAccess::Shared);
        PostUnitValues values;
        std::string scratch;
        std::string text;
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            if (IsSavedPostUnitText(subscribers[i])) {  // already as a save writes it
                file.writeLine(subscribers[i]);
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
}

void LoadProfileList(const std::string& path, Lines& list) { ReadLinesIfExists(path, list); }

}  // namespace listora
