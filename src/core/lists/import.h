// The imported list: loading a text file, and removing duplicates.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "core/text/strings.h"

namespace listora {

// Replaces `list` with the lines of the file, each kept byte for byte (empty ones too); CR LF, a
// lone CR or a lone LF ends a line, a final line end adds no entry, a NUL byte ends the text.
// Returns false, leaving `list` as it was, when the file does not exist.
bool ImportTextFile(const std::string& path, Lines& list);

// Keeps the first occurrence of every entry, in first-seen order; entries are equal only when
// identical byte for byte. Returns how many entries were removed. Linear time.
std::size_t RemoveDuplicates(Lines& list, const ProgressFn& progress = {});
// The same for a whole text, without making a string of each line: the lines of `text` (split as
// an imported file is) go to `keep` in order, each first occurrence once. Returns the number of
// lines. Memory beyond the text: about 12 bytes a distinct line.
std::size_t ForEachFirstLine(std::string_view text, const std::function<void(std::string_view)>& keep,
                             const ProgressFn& progress = {});
// The same for a list of addresses: entries are equal when they hold the same address ("Name
// <address>" or the address alone), letter case aside; an entry that is not one address compares
// as its text without the blanks around it, letter case aside.
std::size_t RemoveDuplicateAddresses(Lines& list, const ProgressFn& progress = {});

}  // namespace listora
