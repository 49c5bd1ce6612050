// Writing checked entries to a text file the user chose: the imported list's "Save selected as..."
// and the subscribers' export.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/strings.h"

namespace listora {

enum class ExportKind { Email, EmailAndName };

// The separator box's rule: the first character of the trimmed text, "=" when nothing is left.
char NormalizeSeparator(std::string_view text);

// One output line per checked row (indexes in row order) of the subscriber record lines: the
// `email`, or `email` + separator + `name`, nothing quoted.
Lines ExportSubscriberLines(const Lines& subscribers, const std::vector<std::size_t>& rows, ExportKind kind,
                            char separator);

// The chosen file with its name lower-cased, or nothing when its folder does not exist (also for
// a bare name without folder, which is what a cancelled dialog leaves).
std::optional<std::string> UserTargetPath(std::string_view chosen);

// Writes the lines with CR LF to the target of `chosen`; returns false, writing nothing, when the
// target's folder does not exist.
bool WriteUserTextFile(std::string_view chosen, const Lines& lines);

}  // namespace listora
