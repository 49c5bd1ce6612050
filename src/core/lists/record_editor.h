// The record editor's field table: one row per "user" entry of the field structure.
#pragma once

#include <string>
#include <vector>

#include "core/store/post_unit.h"
#include "core/text/strings.h"

namespace listora {

struct FieldRow {
    std::string key;    // the structure entry's tag, "userEmail" …
    std::string title;  // the given name, or the key when that is empty
    std::string value;  // the record field the key names; empty for a key that names none
};

std::vector<FieldRow> RecordFieldRows(const Lines& structure, const RPostUnit& record);
// Writes every row's value, unchanged, into the field its key names; ID, category, date and status
// are never touched.
void ApplyFieldRows(RPostUnit& record, const std::vector<FieldRow>& rows);

}  // namespace listora
