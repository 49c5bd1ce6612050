// The subscribers as a listing or an export gives them to another tool: every field the profile's
// form has, the date, the ID and the status, and whether the address may not be mailed.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "core/store/suppression.h"
#include "core/text/strings.h"
#include "output.h"

namespace listora::cli {

// The rows of `records` (a profile's subscriber lines) in `format`. TSV and CSV have a header line
// and a last column "suppressed" holding the reason ("" when the address may be mailed); JSON
// gives each record's fields, "suppressed": true or false and, when true, "suppressedReason".
// The plain form is the e-mail, the name and the status, and the reason for a suppressed address.
// With `excludeSuppressed` the suppressed are left out. Returns how many rows were written.
std::size_t WriteSubscriberTable(std::ostream& out, Format format, const Lines& records,
                                 const std::vector<std::size_t>& rows, const Lines& structure,
                                 const SuppressionList& suppressed, bool excludeSuppressed);

}  // namespace listora::cli
