// Saving the open profile's subscriber and unsubscriber lists.
#pragma once

#include <string_view>

#include "core/store/data_folder.h"
#include "core/text/strings.h"

namespace listora {

// Every subscriber line is rewritten with status "old" and the list is written to
// ID + "_subscr.txt"; the unsubscribers go to ID + "_unsubscr.txt". An empty subscriber list
// writes an empty file, so deleted subscribers do not come back. The lines in memory change only
// after both files were written; on a FileError they are as they were.
void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers);

// Loads a list file into `list` (emptied first); a missing file leaves it empty.
void LoadProfileList(const std::string& path, Lines& list);

}  // namespace listora
