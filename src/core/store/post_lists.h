// Saving the open profile's subscriber and unsubscriber lists.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"
#include "core/text/strings.h"

namespace listora {

// What is known of the subscriber lines last read from their file or written to it: the
// fingerprint of each, in order. When a save wrote the file and nobody changed it since
// (`savedForm`), every such line is as a save writes it, so a save writes a line whose
// fingerprint is still that of the line read at its place without looking it over; any other
// line is looked over.
struct SavedLines {
    std::vector<std::uint64_t> fingerprints;
    bool savedForm = false;
};

// The fingerprint of each line, in order.
std::vector<std::uint64_t> FingerprintsOf(const Lines& lines);

// Carries what another program wrote to the list files into lists held here with a change of
// their own that is not written yet (a save failed). `subscribersBase` and `unsubscribersBase`
// are the fingerprints of the lines last read from the files or written to them here. Nothing
// the other program added is lost, and nothing it took away comes back:
// - a line unchanged here takes the file's change of its record (by address), or goes when the
//   file no longer holds the address;
// - a line changed or added here stays;
// - a record or unsubscriber the file gained joins, unless its address is here already (or, for
//   a record, among the unsubscribers added here);
// - an address the file's unsubscribers gained leaves the subscribers, whatever was done here.
void MergeListsFromFiles(Lines& subscribers, Lines& unsubscribers, const Lines& fileSubscribers,
                         const Lines& fileUnsubscribers, const std::vector<std::uint64_t>& subscribersBase,
                         const std::vector<std::uint64_t>& unsubscribersBase);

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
