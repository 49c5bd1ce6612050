// Saving the open profile's subscriber and unsubscriber lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"
#include "core/text/strings.h"

namespace listora {

// What is known of subscriber lines read from a file that a save wrote and nobody changed since:
// the fingerprint of each (empty when the file was otherwise). Every such line is as a save
// writes it, so a save writes a line whose fingerprint is still that of the line read at its
// place without looking it over; any other line is looked over.
struct SavedLines {
    std::vector<std::uint64_t> fingerprints;
};

// Every subscriber line is rewritten with status "old" and the list is written to
// ID + "_subscr.txt"; the unsubscribers go to ID + "_unsubscr.txt". An empty subscriber list
// writes an empty file, so deleted subscribers do not come back. The lines in memory change only
// after both files were written; on a FileError they are as they were.
// With `saved` (what the last load or save told) the save uses it, and leaves in it what is then
// known of the lines written.
void SaveProfileLists(const DataFolder& folder, std::string_view profileId, Lines& subscribers,
                      const Lines& unsubscribers, SavedLines* saved = nullptr);

// Loads a list file into `list` (emptied first); a missing file leaves it empty. With `saved`, a
// subscriber list also tells what is known of its lines.
void LoadProfileList(const std::string& path, Lines& list, SavedLines* saved = nullptr);

}  // namespace listora
