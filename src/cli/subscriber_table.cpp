/*
 * Writes chosen subscriber records as a table, marks each one found on the suppression list,
 * optionally leaves those out, and returns how many rows it wrote. Each chosen record is parsed
 * into fields by ParsePostUnit. Field 1 is the address looked up for suppression. JSON, TSV and
 * CSV take their columns from the list's structure, while text shows three fixed fields plus the
 * suppression reason. Skipped rows are not counted in the result.
 */
#include "subscriber_table.h"

#include "core/lists/export.h"
#include "core/store/post_unit.h"

namespace listora::cli {

std::size_t WriteSubscriberTable(std::ostream& out, Format format, const Lines& records,
                                 const std::vector<std::size_t>& rows, const Lines& structure,
                                 const SuppressionList& suppressed, bool excludeSuppressed) {
    const SubscriberColumns columns = SubscriberColumnsOf(structure);
    PostUnitValues values;
    std::string scratch;
    std::size_t written = 0;
    // Returns an empty string for an address that is not suppressed; a suppressed entry with no
    // reason gets "suppressed", so an empty result always means not suppressed.
    auto reasonOf = [&](std::string_view email) -> std::string {
        const SuppressedAddress* entry = suppressed.entry(email);
        if (!entry) return {};
        return entry->reason.empty() ? std::string("suppressed") : entry->reason;
    };
    if (format == Format::Json) {
        // The array closes itself when it goes out of scope at the return below.
        JsonArray array(out);
        for (std::size_t row : rows) {
            // values and scratch are reused for every row, and rows holds indices into records.
            ParsePostUnit(records[row], values, scratch);
            const std::string reason = reasonOf(values[1]);
            if (excludeSuppressed && !reason.empty()) continue;
            JsonObject o;
            for (std::size_t c = 0; c < columns.names.size(); ++c) o.add(columns.names[c], values[columns.fields[c]]);
            o.add("suppressed", !reason.empty());
            if (!reason.empty()) o.add("suppressedReason", reason);
            array.add(o);
            ++written;
        }
        return written;
    }
    if (format == Format::Text) {
        TableWriter table(out, format, {"email", "name", "status"});
        for (std::size_t row : rows) {
            ParsePostUnit(records[row], values, scratch);
            const std::string reason = reasonOf(values[1]);
            if (excludeSuppressed && !reason.empty()) continue;
            // Text rows have three cells, plus an unnamed fourth cell that is added only for
            // suppressed addresses.
            if (reason.empty())
                table.row({values[1], values[2], values[17]});
            else
                table.row({values[1], values[2], values[17], "suppressed: " + reason});
            ++written;
        }
        return written;
    }
    // The header is the structure's columns plus "suppressed", whose cell holds the reason or
    // stays empty.
    std::vector<std::string> header = columns.names;
    header.push_back("suppressed");
    TableWriter table(out, format, header);
    // Sized once and overwritten for each row; the last cell is always the reason.
    std::vector<std::string> cells(header.size());
    for (std::size_t row : rows) {
        ParsePostUnit(records[row], values, scratch);
        const std::string reason = reasonOf(values[1]);
        if (excludeSuppressed && !reason.empty()) continue;
        for (std::size_t c = 0; c < columns.fields.size(); ++c) cells[c] = values[columns.fields[c]];
        cells.back() = reason;
        table.row(cells);
        ++written;
    }
    return written;
}

}  // namespace listora::cli
