// Checked rows of the table: row i is entry i of the list it shows, so rows are list indexes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/strings.h"

namespace listora {

// The entries of the checked rows, in row order.
Lines SelectedEntries(const Lines& list, const std::vector<std::size_t>& rows);

// Deletes the entries at the given row indexes (out-of-range and repeated ones are ignored);
// returns how many went. Linear time.
std::size_t DeleteRows(Lines& list, const std::vector<std::size_t>& rows);

// The rows of `now` that hold the texts the user picked in an older copy of the list (another
// program changed the file since): each picked text takes the first unused row with the same
// text; texts that are gone pick nothing. Row order follows `now`. Linear time.
std::vector<std::size_t> RemapRows(const Lines& picked, const Lines& now);

// The rows whose e-mail or name (subscriber records, `records`) or whose whole entry (address
// lists) holds `needle`, letter case ignored for ASCII letters. An empty needle finds nothing.
// One pass over the list; an entry is parsed only when its text holds the needle somewhere.
std::vector<std::size_t> FindRows(const Lines& list, std::string_view needle, bool records);

}  // namespace listora
