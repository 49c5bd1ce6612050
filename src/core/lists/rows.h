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

}  // namespace listora
