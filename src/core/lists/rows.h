// Checked rows of the table: row i is entry i of the list it shows, so rows are list indexes.
#pragma once

#include <cstddef>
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

}  // namespace listora
