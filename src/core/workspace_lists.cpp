// The imported list and the list tools on the open profile.
#include "core/lists/add_subscribers.h"
#include "core/lists/import.h"
#include "core/store/field_structure.h"
#include "core/store/post_unit.h"
#include "core/store/profile_files.h"
#include "core/store/rows.h"
#include "core/text/address.h"
#include "core/text/string_index.h"
#include "core/workspace.h"

#include <filesystem>

namespace listora {

bool Workspace::importList(const std::string& path) {
    if (!ImportTextFile(path, imported)) return false;
    listMode_ = ListMode::Imported;
    return true;
}

ListOutcome Workspace::deleteSelectedImported(const std::vector<std::size_t>& rows) {
    if (imported.empty()) return {"msg-Import01", {}, 0};
    const std::size_t count = DeleteRows(imported, rows);
    if (count == 0) return {"msg-Subscr05", {}, 0};
    return {{}, {}, count};
}

ListOutcome Workspace::removeImportedDuplicates(const ProgressFn& progress) {
    return {{}, "msg-Import10", RemoveDuplicateAddresses(imported, progress)};
}

AddOutcome Workspace::addImportedToSubscribers(const std::vector<std::size_t>& rows, const ProgressFn& progress) {
    AddOutcome outcome;
    if (imported.empty()) {
        outcome.refusal = "msg-Import08";
        return outcome;
    }
    const Lines picked = SelectedEntries(imported, rows);
    if (picked.empty()) {
        outcome.refusal = "msg-Import09";
        return outcome;
    }
    std::size_t before = 0;
    bool made = false;  // the change was made in memory (the lock was had and the files read)
    AddCounts counts;
    // A change an earlier failed save left unwritten stays marked so when this one fails too.
    const bool wasDirty = listsDirty_;
    try {
        changeLists([&](bool) {
            made = true;
            // The unsubscribers as a case-blind set: those asked to leave, like the suppressed.
            StringIndex left(unsubscribers.size(), StringIndex::Case::IgnoreAscii);
            Lines trimmed;
            trimmed.reserve(unsubscribers.size());
            for (const std::string& u : unsubscribers) trimmed.push_back(Trim(u));
            for (const std::string& u : trimmed) left.insert(u);
            Lines pending, names;
            pending.reserve(picked.size());
            for (std::size_t i = 0; i < picked.size(); ++i) {
                OneAddress one = ParseOneAddress(picked[i]);
                if (!one.ok) {
                    outcome.rejectedRows.push_back(i < rows.size() ? rows[i] + 1 : i + 1);
                    outcome.rejected.push_back(picked[i]);
                    continue;
                }
                if (suppressed_.contains(one.address) || left.find(one.address) != StringIndex::kMissing) {
                    ++outcome.suppressed;
                    continue;
                }
                pending.push_back(std::move(one.address));
                names.push_back(std::move(one.name));
            }
            before = subscribers.size();
            counts = AddToSubscribers(subscribers, pending, env_, progress, &names);
        });
    } catch (...) {
        // The lists stay as they were when they cannot be saved.
        if (made) {
            if (subscribers.size() > before) subscribers.resize(before);
            for (auto& [row, text] : counts.previous)
                if (row < subscribers.size()) subscribers[row] = std::move(text);
        }
        listsDirty_ = wasDirty;
        throw;
    }
    outcome.count = counts.added;
    outcome.present = counts.present;
    outcome.updated = counts.updated;
    outcome.repeated = counts.repeated;
    listMode_ = ListMode::Subscribers;
    return outcome;
}

bool Workspace::isDataFile(const std::string& path) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    if (!fs::equivalent(p.has_parent_path() ? p.parent_path() : fs::path("."), fs::path(folder_.dir()), ec) || ec)
        return false;
    const std::string name = ToLowerAscii(p.filename().string());
    for (const char* exact :
         {"profiles.txt", "generalset.txt", "smtp.vdb", "log.txt", "windows.ini", "listora.lock", "letter.txt"})
        if (name == exact) return true;
    return IsProfileFileName(name);
}

namespace {

// Writes a list the user asked for to the file chosen: `done` and the count when written, nothing
// when the folder is not there, a refusal naming a file that exists unless `overwrite`.
ListOutcome WriteChosen(std::string_view chosen, const Lines& lines, bool overwrite, const char* done) {
    switch (WriteUserTextFile(chosen, lines, overwrite)) {
        case UserWrite::NoFolder:
            return {};
        case UserWrite::Exists:
            return {ExistsRefusal(std::string(chosen)), {}, 0};
        case UserWrite::Written:
            break;
    }
    return {{}, done, lines.size()};
}

}  // namespace

ListOutcome Workspace::saveSelectedImported(const std::vector<std::size_t>& rows, std::string_view chosen,
                                            bool overwrite) {
    if (imported.empty()) return {"msg-Import03", {}, 0};
    if (rows.empty()) return {"msg-Import04", {}, 0};
    if (const auto target = UserTargetPath(chosen); target && isDataFile(*target)) return {"msg-Subscr15", {}, 0};
    return WriteChosen(chosen, SelectedEntries(imported, rows), overwrite, "msg-Import05");
}

ListOutcome Workspace::exportSubscribers(const std::vector<std::size_t>& rows, ExportKind kind, char separator,
                                         std::string_view chosen, bool overwrite) {
    if (subscribers.empty()) return {"msg-Subscr12", {}, 0};
    if (rows.empty()) return {"msg-Subscr13", {}, 0};
    if (const auto target = UserTargetPath(chosen); target && isDataFile(*target)) return {"msg-Subscr15", {}, 0};
    return WriteChosen(chosen, ExportSubscriberLines(subscribers, rows, kind, separator), overwrite, "msg-Subscr14");
}

std::string Workspace::checkEditRecord(std::ptrdiff_t currentRow) const {
    if (currentRow < 0 || static_cast<std::size_t>(currentRow) >= subscribers.size()) return "msg-Subscr04";
    return {};
}

std::vector<FieldRow> Workspace::recordFieldRows(std::size_t row) const {
    // A profile without a structure file still shows its fourteen fields.
    return RecordFieldRows(structure.empty() ? DefaultFieldStructure() : structure,
                           TextToPostUnit(subscribers.at(row)));
}

void Workspace::applyRecordEdit(std::size_t row, const std::vector<FieldRow>& rows) {
    const Lines picked{subscribers.at(row)};
    changeLists([&](bool reloaded) {
        std::size_t at = row;
        if (reloaded) {
            // Another program changed the list: edit the same record where it is now, or
            // nothing when it is gone.
            const std::vector<std::size_t> found = RemapRows(picked, subscribers);
            if (found.empty()) return;
            at = found.front();
        }
        RPostUnit record = TextToPostUnit(subscribers.at(at));
        ApplyFieldRows(record, rows);
        subscribers.at(at) = PostUnitToText(record);
    });
}

}  // namespace listora
