// A table from another list service into the open profile's subscribers.
#include <algorithm>
#include <filesystem>

#include "core/lists/add_subscribers.h"
#include "core/lists/table_import.h"
#include "core/store/consent.h"
#include "core/store/folder_lock.h"
#include "core/text/string_index.h"
#include "core/text/text_file.h"
#include "core/workspace.h"

namespace listora {

namespace {

ImportAction ActionOf(EntryFate fate) {
    switch (fate) {
        case EntryFate::Added:
            return ImportAction::Add;
        case EntryFate::Updated:
            return ImportAction::Update;
        case EntryFate::Present:
            return ImportAction::Unchanged;
        case EntryFate::Repeated:
            return ImportAction::Repeated;
    }
    return ImportAction::Add;
}

// The rows of `table` into `subscribers`: one read-change of the lists (the caller saves, or takes
// it back). Counts and notes go to `outcome`; the rows taken, with their addresses, to `taken`
// (for their consent events).
struct TakenRows {
    std::vector<std::size_t> rows;
    Lines addresses;
};
AddCounts MergeTable(ImportTable& table, Lines& subscribers, const Lines& unsubscribers,
                     const SuppressionList& suppressed, const Environment& env, bool everyRow,
                     const ProgressFn& progress, TableImportOutcome& outcome, TakenRows& taken) {
    // The unsubscribers as a case-blind set: those asked to leave, like the suppressed.
    Lines trimmed;
    trimmed.reserve(unsubscribers.size());
    for (const std::string& u : unsubscribers) trimmed.push_back(Trim(u));
    StringIndex left(trimmed.size(), StringIndex::Case::IgnoreAscii);
    for (const std::string& u : trimmed) left.insert(u);

    std::vector<ImportNote>& notes = outcome.notes;
    notes.clear();
    for (ImportTable::Invalid& bad : table.invalid)
        notes.push_back({bad.line, ImportAction::Invalid, std::move(bad.text), 0});
    table.invalid.clear();

    Lines pending;
    std::vector<std::size_t> entryOf;  // each pending entry's row among the table's addresses
    pending.reserve(table.addresses.size());
    entryOf.reserve(table.addresses.size());
    for (std::size_t i = 0; i < table.addresses.size(); ++i) {
        std::string& address = table.addresses[i];
        const bool gone = left.find(address) != StringIndex::kMissing;
        if (gone || suppressed.contains(address)) {
            notes.push_back(
                {table.lines[i], gone ? ImportAction::Unsubscribed : ImportAction::Suppressed, std::move(address), 0});
            ++(gone ? outcome.unsubscribed : outcome.suppressed);
            continue;
        }
        pending.push_back(std::move(address));
        entryOf.push_back(i);
    }
    // The fields of the rows that go on: the table's own when every row does.
    EntryFields fields;
    if (pending.size() == table.addresses.size()) {
        fields = std::move(table.fields);
    } else {
        fields.fields = table.fields.fields;
        fields.values.width = table.fields.values.width;
        for (std::size_t i : entryOf)
            for (std::size_t k = 0; k < fields.values.width; ++k) fields.values.add(table.fields.values.at(i, k));
    }

    std::vector<EntryOutcome> fates;
    AddCounts counts = AddToSubscribers(subscribers, pending, env, progress, nullptr, &fields, &fates);
    if (table.consent) {
        taken.rows.reserve(pending.size());
        taken.addresses.reserve(pending.size());
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const ImportAction action = ActionOf(fates[k].fate);
        const std::size_t row = entryOf[k];
        if (action == ImportAction::Repeated || everyRow)
            notes.push_back({table.lines[row], action, pending[k],
                             action == ImportAction::Repeated ? table.lines[entryOf[fates[k].first]] : 0});
        if (action == ImportAction::Repeated || !table.consent) continue;
        taken.rows.push_back(row);
        taken.addresses.push_back(std::move(pending[k]));
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ImportNote& a, const ImportNote& b) { return a.line < b.line; });
    outcome.added = counts.added;
    outcome.updated = counts.updated;
    outcome.unchanged = counts.present - counts.updated;
    outcome.repeated = counts.repeated;
    return counts;
}

// The consent events of the rows taken, appended to the profile's consent file when `write`, a
// batch at a time (a million rows never make a million events at once). The events the file
// holds already are left out: a file imported again records nothing twice. Returns how many.
std::size_t RecordConsent(const DataFolder& folder, const std::string& id, const ImportTable& table,
                          std::string_view fileName, const TakenRows& taken, bool write) {
    if (taken.rows.empty()) return 0;
    Lines recorded;
    for (const ConsentEvent& e : ReadConsent(folder, id))
        if (e.event == "imported") recorded.push_back(ConsentLine(e));
    StringIndex known(recorded.size());
    for (const std::string& line : recorded) known.insert(line);

    // One batch of events, made again in place for each batch.
    constexpr std::size_t kBatch = 1 << 16;
    std::vector<ConsentEvent> events(std::min(kBatch, taken.rows.size()));
    std::size_t used = 0, count = 0;
    std::vector<std::string_view> items(kConsentItems);
    for (std::size_t k = 0; k < taken.rows.size(); ++k) {
        for (std::size_t j = 0; j < kConsentItems; ++j) items[j] = table.consentItems.at(taken.rows[k], j);
        ConsentEvent& e = events[used];
        ImportedConsent(e, taken.addresses[k], fileName, items);
        if (!recorded.empty() && known.find(ConsentLine(e)) != StringIndex::kMissing) continue;
        ++count;
        if (!write || ++used < events.size()) continue;
        AppendConsent(folder, id, events);
        used = 0;
    }
    if (write && used > 0) {
        events.resize(used);
        AppendConsent(folder, id, events);
    }
    return count;
}

}  // namespace

TableImportOutcome Workspace::importTable(const std::string& path, const std::vector<ColumnUse>* map, bool dryRun,
                                          const ProgressFn& reading, const ProgressFn& checking) {
    TableImportOutcome outcome;
    std::string bytes;
    if (std::filesystem::is_directory(path)) throw FileError(path, "Is a folder");
    if (!ReadFileIfExists(path, bytes)) throw FileError(path, "No such file");
    ImportTable table;
    std::string missing;
    outcome.problem = ReadImportTable(std::move(bytes), map, table, missing, reading);
    outcome.encoding = table.encoding;
    outcome.delimiter = table.delimiter;
    outcome.columns = table.columns;
    outcome.uses = table.uses;
    if (outcome.problem != TableProblem::None) {
        outcome.problemText = TableProblemText(outcome.problem, table, missing);
        return outcome;
    }
    outcome.rows = table.rows;
    outcome.invalid = table.invalid.size();
    const std::string fileName = std::filesystem::path(path).filename().string();

    TakenRows taken;
    std::size_t before = subscribers.size();
    AddCounts counts;
    // Takes the change back: the lists as they were (a dry run, or a save that failed).
    auto takeBack = [&] {
        if (subscribers.size() > before) subscribers.resize(before);
        for (auto& [row, text] : counts.previous)
            if (row < subscribers.size()) subscribers[row] = std::move(text);
    };
    if (dryRun) {
        counts = MergeTable(table, subscribers, unsubscribers, suppressed_, env_, true, checking, outcome, taken);
        takeBack();
        outcome.consentEvents = RecordConsent(folder_, openId_, table, fileName, taken, false);
        return outcome;
    }
    // The lists and the consent file under one hold of the lock: the events are written once the
    // records they speak of are saved.
    prepareFolder();
    FolderLock lock(folder_.dir());
    try {
        changeLists([&](bool) {
            before = subscribers.size();
            counts = MergeTable(table, subscribers, unsubscribers, suppressed_, env_, false, checking, outcome, taken);
        });
    } catch (...) {
        takeBack();
        listsDirty_ = false;
        throw;
    }
    listMode_ = ListMode::Subscribers;
    try {
        outcome.consentEvents = RecordConsent(folder_, openId_, table, fileName, taken, true);
    } catch (const FileError& e) {
        throw FileError(e.path(), e.reason() + " (the subscribers were saved; their consent was not recorded)");
    }
    return outcome;
}

}  // namespace listora
