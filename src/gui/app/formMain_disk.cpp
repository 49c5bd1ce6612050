// The window follows its data folder: what the command line or cron changes on disk (a list, the
// suppression list, the SMTP servers, journals and scheduled sends) shows at once, with the
// user's ticks and focused row kept where their records still exist.
#include <QApplication>
#include <QFileSystemWatcher>
#include <QScrollBar>
#include <unordered_map>
#include <unordered_set>

#include "core/store/post_unit.h"
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

namespace {

// What names a row across a reload: a subscriber's address, an unsubscriber's line, letter case
// aside as everywhere else.
std::string RowKey(const Lines& list, std::size_t row, TableKind kind, std::string& scratch) {
    constexpr std::size_t kEmailField = 1;
    if (kind == TableKind::Subscribers) return ToLowerAscii(PostUnitFieldValue(list[row], kEmailField, scratch));
    return ToLowerAscii(Trim(list[row]));
}

}  // namespace

void TfrmMain::watchDataFolder() {
    if (!folderWatch_) {
        folderWatch_ = new QFileSystemWatcher(this);
        connect(folderWatch_, &QFileSystemWatcher::directoryChanged, this, &TfrmMain::diskChanged);
    }
    const QString dir = FromBytes(ws_.folder().dir());
    if (folderWatch_->directories() == QStringList{dir}) return;
    if (!folderWatch_->directories().isEmpty()) folderWatch_->removePaths(folderWatch_->directories());
    folderWatch_->addPath(dir);
}

void TfrmMain::diskChanged() {
    // One look however many files changed at once: after the events already waiting.
    if (followQueued_) return;
    followQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            followQueued_ = false;
            followDisk();
        },
        Qt::QueuedConnection);
}

bool TfrmMain::followDisk() {
    // Not under a send, nor under an open dialog that holds row numbers, nor under a check (its
    // records are in the inbox until the check itself merges them, as new): once they are over.
    if (!started_ || closing_ || sending_ || checking_ || QApplication::activeModalWidget()) {
        diskBehind_ = true;
        return false;
    }
    diskBehind_ = false;
    const Lines* shown = model_->list();
    const TableKind kind = model_->kind();
    const bool keyed = shown && kind != TableKind::Imported &&
                       shown == (kind == TableKind::Subscribers ? &ws_.subscribers : &ws_.unsubscribers);
    std::unordered_set<std::string> ticked;
    std::string focusKey, scratch;
    const int focused = focusedRow();
    if (keyed) {
        for (std::size_t row : model_->checkedRows()) ticked.insert(RowKey(*shown, row, kind, scratch));
        if (focused >= 0) focusKey = RowKey(*shown, static_cast<std::size_t>(focused), kind, scratch);
    }
    const int scrolled = table_->verticalScrollBar()->value();

    const Workspace::DiskChange change = ws_.followDisk();
    if (!change.problem.empty())
        setOutcome("What changed on disk could not be read: " + FromBytes(change.problem),
                   "The window keeps what it showed; mend the file or restart the program.");
    if (change.lists && keyed) {
        model_->fill(shown, kind);
        std::vector<std::size_t> rows;
        int focusRow = -1;
        for (std::size_t row = 0; row < shown->size(); ++row) {
            if (ticked.empty() && focusKey.empty()) break;
            const std::string key = RowKey(*shown, row, kind, scratch);
            if (ticked.count(key)) rows.push_back(row);
            if (focusRow < 0 && !focusKey.empty() && key == focusKey) focusRow = static_cast<int>(row);
        }
        model_->setCheckedRows(rows);
        table_->clearFocusedRow();
        if (focusRow >= 0) table_->setCurrentIndex(model_->index(model_->viewRow(focusRow), 0));
        table_->verticalScrollBar()->setValue(scrolled);
        updateStatus();
    }
    if (change.lists || change.servers)
        setOutcome(change.lists ? "The list was changed on disk and read again."
                                : "The SMTP servers were changed on disk and read "
                                  "again.");
    updateGoOnOffers();  // a send or schedule made elsewhere
    return change.lists || change.servers;
}

}  // namespace listora::gui
