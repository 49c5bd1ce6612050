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

// The chosen file as named, or nothing when its folder does not exist (also for a bare name
// without folder, which is what a cancelled dialog leaves).
std::optional<std::string> UserTargetPath(std::string_view chosen);

enum class UserWrite { Written, NoFolder, Exists };
// Writes the lines with CR LF to the target of `chosen`. Writes nothing when the target's folder
// does not exist, or when a file of that name exists and `overwrite` is false.
UserWrite WriteUserTextFile(std::string_view chosen, const Lines& lines, bool overwrite);
// The refusal of a write over an existing file: "PATH exists; nothing was written (...)".
std::string ExistsRefusal(const std::string& path);

// The columns of a listing or export of the subscribers: the e-mail and the name, each other field
// the profile's form has (its structure gives it a name; never the password), the date, the ID and
// the status. `fields` holds the record field of each column.
struct SubscriberColumns {
    Lines names;  // "email", "name", "company", "sect0", ..., "date", "ID", "status"
    std::vector<std::size_t> fields;
};
SubscriberColumns SubscriberColumnsOf(const Lines& structure);

}  // namespace listora
