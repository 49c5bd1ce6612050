// Checked rows of the table: row i is entry i of the list it shows, so rows are list indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/strings.h"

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

// The rows whose e-mail or name (subscriber records) or whose whole entry (address lists) holds
// a text, letter case ignored for ASCII letters; an empty text finds nothing. The searched fields
// are copied in lower case into one contiguous text once for a list (one pass over it), then each
// search is a scan of that text, a few tens of megabytes for a million subscribers.
class FindIndex {
public:
    void build(const Lines& list, bool records);
    std::vector<std::size_t> find(std::string_view needle) const;
    bool built() const { return built_; }
    void clear();

private:
    std::string text_;                   // per row: the fields in lower case, then a line feed
    std::vector<std::uint32_t> starts_;  // where each row's part begins
    bool built_ = false;
};

}  // namespace listora
