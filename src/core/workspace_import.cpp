// A table from another list service into the open profile's subscribers.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "core/lists/add_subscribers.h"
#include "core/lists/table_import.h"
#include "core/store/consent.h"
#include "core/store/folder_lock.h"
#include "core/store/inbox.h"
#include "core/text/string_index.h"
#include "core/text/tabbed.h"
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

// The rows of a table that go on to the subscribers (neither unsubscribed nor suppressed): their
// addresses, in the table's order, and each one's row among the table's addresses.
struct GoingOn {
    Lines addresses;
    std::vector<std::size_t> rows;
    PendingIndex index;  // of `addresses`
};

// The rows of `table` into `subscribers`: one read-change of the lists (the caller saves, or takes
// it back). Counts and notes go to `outcome`, the rows that go on to `going`; `started` is called
// once they are known, before they are merged (the consent events are written meanwhile).
AddCounts MergeTable(ImportTable& table, Lines& subscribers, const Lines& unsubscribers,
                     const SuppressionList& suppressed, const Environment& env, bool everyRow,
                     const ProgressFn& progress, TableImportOutcome& outcome, GoingOn& going,
                     const std::function<void()>& started) {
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

    Lines& pending = going.addresses;
    std::vector<std::size_t>& entryOf = going.rows;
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
    going.index = IndexPending(pending);
    if (started) started();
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
    AddCounts counts = AddToSubscribers(subscribers, pending, env, progress, nullptr, &fields, &fates, &going.index);
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const ImportAction action = ActionOf(fates[k].fate);
        if (action == ImportAction::Repeated || everyRow)
            notes.push_back({table.lines[entryOf[k]], action, pending[k],
                             action == ImportAction::Repeated ? table.lines[entryOf[fates[k].first]] : 0});
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const ImportNote& a, const ImportNote& b) { return a.line < b.line; });
    outcome.added = counts.added;
    outcome.updated = counts.updated;
    outcome.unchanged = counts.present - counts.updated;
    outcome.repeated = counts.repeated;
    return counts;
}

// The consent events of the rows that go on, handed to `put` as lines of the consent file a batch
// at a time (a million rows never make a million events at once), or only counted without it. A
// row whose address an earlier one had is a repeat and records nothing (letter case aside, as the
// merge sees it); nor do the events the file holds already: a file imported again records nothing
// twice. Returns how many.
std::size_t RecordConsent(const DataFolder& folder, const std::string& id, const ImportTable& table,
                          std::string_view fileName, const GoingOn& going,
                          const std::function<void(std::string_view)>& put) {
    if (!table.consent || going.rows.empty()) return 0;
    Lines recorded;
    for (const ConsentEvent& e : ReadConsent(folder, id))
        if (e.event == "imported") recorded.push_back(ConsentLine(e));
    StringIndex known(recorded.size());
    for (const std::string& line : recorded) known.insert(line);

    constexpr std::size_t kBatch = 8 << 20;  // bytes
    std::string bytes;
    bytes.reserve(kBatch + 4096);
    ConsentEvent e;  // made again in place for each row
    std::vector<std::string_view> items(kConsentItems);
    std::size_t count = 0;
    std::uint32_t distinct = 0;
    for (std::size_t k = 0; k < going.rows.size(); ++k) {
        if (going.index.idOf[k] != distinct) continue;  // its address came before
        ++distinct;
        for (std::size_t j = 0; j < kConsentItems; ++j) items[j] = table.consentItems.at(going.rows[k], j);
        ImportedConsent(e, going.addresses[k], fileName, items);
        if (!recorded.empty() && known.find(ConsentLine(e)) != StringIndex::kMissing) continue;
        ++count;
        if (!put) continue;
        AppendTabbed(bytes, {e.address, e.event, e.when, e.from, e.page, e.detail});
        bytes.back() = '\r';
        bytes += '\n';
        if (bytes.size() < kBatch) continue;
        put(bytes);
        bytes.clear();
    }
    if (put && !bytes.empty()) put(bytes);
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

    GoingOn going;
    std::size_t before = subscribers.size();
    bool made = true;  // the rows were merged in memory (by a dry run at once)
    AddCounts counts;
    // Takes the change back: the lists as they were (a dry run, or a save that failed).
    auto takeBack = [&] {
        if (!made) return;
        if (subscribers.size() > before) subscribers.resize(before);
        for (auto& [row, text] : counts.previous)
            if (row < subscribers.size()) subscribers[row] = std::move(text);
    };
    if (dryRun) {
        counts =
            MergeTable(table, subscribers, unsubscribers, suppressed_, env_, true, checking, outcome, going, nullptr);
        takeBack();
        outcome.consentEvents = RecordConsent(folder_, openId_, table, fileName, going, nullptr);
        return outcome;
    }
    // The lists and the consent file under one hold of the lock. The consent events are written on
    // a thread of their own while the rows are merged and the lists saved, and made durable once
    // the records they speak of are; a save that fails cuts them back off.
    prepareFolder();
    FolderLock lock(folder_.dir());
    std::optional<DurableAppender> consent;
    std::exception_ptr consentFailed;
    std::thread writer;
    struct Joined {
        std::thread& t;
        ~Joined() {
            if (t.joinable()) t.join();
        }
    } joined{writer};
    // A change an earlier failed save left unwritten stays marked so when this one fails too.
    const bool wasDirty = listsDirty_;
    made = false;
    try {
        changeLists([&](bool) {
            made = true;
            before = subscribers.size();
            counts =
                MergeTable(table, subscribers, unsubscribers, suppressed_, env_, false, checking, outcome, going, [&] {
                    if (!table.consent || going.rows.empty()) return;
                    consent.emplace(folder_, ConsentFileName(openId_));
                    writer = std::thread([&] {
                        try {
                            outcome.consentEvents =
                                RecordConsent(folder_, openId_, table, fileName, going,
                                              [&](std::string_view lines) { consent->append(lines); });
                        } catch (...) {
                            consentFailed = std::current_exception();
                        }
                    });
                });
        });
    } catch (...) {
        if (writer.joinable()) writer.join();
        if (consent) consent->rollback();
        takeBack();
        listsDirty_ = wasDirty;
        throw;
    }
    listMode_ = ListMode::Subscribers;
    if (writer.joinable()) writer.join();
    try {
        if (consentFailed) std::rethrow_exception(consentFailed);
        if (consent) consent->commit();
    } catch (const FileError& e) {
        consent->rollback();
        throw FileError(e.path(), e.reason() + " (the subscribers were saved; their consent was not recorded)");
    } catch (...) {
        if (consent) consent->rollback();
        throw;
    }
    return outcome;
}

}  // namespace listora
