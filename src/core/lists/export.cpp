/*
 * Turns subscriber record lines into export lines, checks and writes a file the user chose, and
 * picks the columns of a subscriber listing. ExportSubscriberLines parses each requested row and
 * keeps field 1, plus the separator and field 2 when asked. WriteUserTextFile resolves the target
 * through UserTargetPath, which needs an existing folder, then refuses an existing name unless
 * overwrite is set. SubscriberColumnsOf reads the structure's tag=value lines to choose the extra
 * columns.
 */
#include "core/lists/export.h"

#include <sys/stat.h>

#include "core/store/post_unit.h"
#include "core/text/text_file.h"

namespace listora {

char NormalizeSeparator(std::string_view text) {
    const std::string trimmed = Trim(text);
    return trimmed.empty() ? '=' : trimmed.front();
}

Lines ExportSubscriberLines(const Lines& subscribers, const std::vector<std::size_t>& rows, ExportKind kind,
                            char separator) {
    Lines out;
    out.reserve(rows.size());
    PostUnitValues values;
    std::string scratch;
    for (std::size_t row : rows) {
        // at() throws std::out_of_range for a row past the end of the subscribers.
        ParsePostUnit(subscribers.at(row), values, scratch);
        std::string line(values[1]);
        if (kind == ExportKind::EmailAndName) {
            line += separator;
            line += values[2];
        }
        out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::string> UserTargetPath(std::string_view chosen) {
    const std::size_t slash = chosen.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // "/file" has its slash at 0, so its folder is the root "/"; "dir/file" gives "dir".
    const std::string folder(slash == 0 ? std::string_view("/") : chosen.substr(0, slash));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return std::string(chosen);
}

UserWrite WriteUserTextFile(std::string_view chosen, const Lines& lines, bool overwrite) {
    const std::optional<std::string> target = UserTargetPath(chosen);
    if (!target) return UserWrite::NoFolder;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // existing.
    if (!overwrite && ::lstat(target->c_str(), &st) == 0) return UserWrite::Exists;
    WriteLines(*target, lines, FileAccess::Export);
    return UserWrite::Written;
}

std::string ExistsRefusal(const std::string& path) {
    return path + " exists; nothing was written (give --force to write over it).";
}

SubscriberColumns SubscriberColumnsOf(const Lines& structure) {
    SubscriberColumns c;
    auto add = [&](std::size_t field) {
        c.names.emplace_back(RPostUnit::kKeys[field]);
        c.fields.push_back(field);
    };
    add(1);  // email
    add(2);  // name
    std::vector<bool> named(kPostUnitFieldCount, false);
    for (const std::string& line : structure) {
        const std::size_t eq = line.find('=');
        // A structure line without '=', or with only blanks after it, adds no column.
        if (eq == std::string::npos || Trim(std::string_view(line).substr(eq + 1)).empty()) continue;
        const int field = FieldOfTag(std::string_view(line).substr(0, eq));
        // Negative results and fields 0 to 2 are skipped, as the ID, email and name have fixed
        // places.
        if (field > 2 && field != 4) named[static_cast<std::size_t>(field)] = true;  // 4: the password
    }
    // Extra columns follow field order, not structure order, and a field named twice appears once.
    for (std::size_t f = 3; f < kPostUnitFieldCount; ++f)
        if (named[f]) add(f);
    add(6);   // date
    add(0);   // ID
    add(17);  // status
    return c;
}

}  // namespace listora
