/*
 * Builds the editor's rows from the structure lines starting with "user", pairing each key with
 * its title and the record's current value, and writes edited rows back. A key that FieldOfTag
 * maps to no field gets an empty value and is skipped when writing back.
 */
#include "core/lists/record_editor.h"

namespace listora {

std::vector<FieldRow> RecordFieldRows(const Lines& structure, const RPostUnit& record) {
    std::vector<FieldRow> rows;
    for (const std::string& line : structure) {
        const std::string_view key = KeyOf(line);
        if (line.compare(0, 4, "user") != 0) continue;
        FieldRow row;
        // A line whose key is empty uses the whole line as key.
        row.key = std::string(key.empty() ? std::string_view(line) : key);
        const std::string_view given = ValueOf(line);
        row.title = given.empty() ? row.key : std::string(given);
        const int field = FieldOfTag(row.key);
        if (field >= 0) row.value = record.field(static_cast<std::size_t>(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

void ApplyFieldRows(RPostUnit& record, const std::vector<FieldRow>& rows) {
    for (const FieldRow& row : rows) {
        const int field = FieldOfTag(row.key);
        if (field >= 0) record.field(static_cast<std::size_t>(field)) = row.value;
    }
}

}  // namespace listora
