// The imported list and the list tools on the open profile.
#include "lists/add_subscribers.h"
#include "lists/import.h"
#include "lists/rows.h"
#include "store/field_structure.h"
#include "store/post_unit.h"
#include "workspace.h"

namespace listora {

bool Workspace::importList(const std::string& path) {
    if (!ImportTextFile(path, imported)) return false;
    listMode_ = "imported";
    return true;
}

ListOutcome Workspace::deleteSelectedImported(const std::vector<std::size_t>& rows) {
    if (imported.empty()) return {"msg-Import01", {}, 0};
    const std::size_t count = DeleteRows(imported, rows);
    if (count == 0) return {"msg-Subscr05", {}, 0};
    return {{}, {}, count};
}

ListOutcome Workspace::removeImportedDuplicates(const ProgressFn& progress) {
    return {{}, "msg-Import10", RemoveDuplicates(imported, progress)};
}

ListOutcome Workspace::addImportedToSubscribers(const std::vector<std::size_t>& rows,
                                                const ProgressFn& progress) {
    if (imported.empty()) return {"msg-Import08", {}, 0};
    const Lines pending = SelectedEntries(imported, rows);
    if (pending.empty()) return {"msg-Import09", {}, 0};
    const std::size_t before = subscribers.size();
    const std::size_t added = AddToSubscribers(subscribers, pending, env_, progress);
    try {
        saveLists();
    } catch (...) {
        subscribers.resize(before);  // the lists stay as they were when they cannot be saved
        throw;
    }
    listMode_ = "submission";
    return {{}, {}, added};
}

ListOutcome Workspace::saveSelectedImported(const std::vector<std::size_t>& rows,
                                            std::string_view chosen) {
    if (imported.empty()) return {"msg-Import03", {}, 0};
    if (rows.empty()) return {"msg-Import04", {}, 0};
    const Lines lines = SelectedEntries(imported, rows);
    if (!WriteUserTextFile(chosen, lines)) return {};
    return {{}, "msg-Import05", lines.size()};
}

ListOutcome Workspace::exportSubscribers(const std::vector<std::size_t>& rows, ExportKind kind,
                                         char separator, std::string_view chosen) {
    if (subscribers.empty()) return {"msg-Subscr12", {}, 0};
    if (rows.empty()) return {"msg-Subscr13", {}, 0};
    const Lines lines = ExportSubscriberLines(subscribers, rows, kind, separator);
    if (!WriteUserTextFile(chosen, lines)) return {};
    return {{}, "msg-Subscr14", lines.size()};
}

std::string Workspace::checkEditRecord(std::ptrdiff_t currentRow) const {
    if (currentRow < 0 || static_cast<std::size_t>(currentRow) >= subscribers.size())
        return "msg-Subscr04";
    return {};
}

std::vector<FieldRow> Workspace::recordFieldRows(std::size_t row) const {
    // A profile without a structure file still shows its fourteen fields.
    return RecordFieldRows(structure.empty() ? DefaultFieldStructure() : structure,
                           TextToPostUnit(subscribers.at(row)));
}

void Workspace::applyRecordEdit(std::size_t row, const std::vector<FieldRow>& rows) {
    RPostUnit record = TextToPostUnit(subscribers.at(row));
    ApplyFieldRows(record, rows);
    subscribers.at(row) = PostUnitToText(record);
}

}  // namespace listora
