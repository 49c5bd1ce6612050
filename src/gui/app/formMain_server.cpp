// Checks for new subscribers and unsubscription requests, and the delete and remove actions of
// the two lists.
#include "gui/app/formMain.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/server/formReceive.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/text_codec.h"

#include <chrono>
#include <memory>

namespace listora::gui {

// Uses the text ws_.text gives for key; when that is empty, the key itself is shown. A non-empty
// reason follows after a blank line, so the user sees both the message and what caused it.
void TfrmMain::sayWithReason(std::string_view kind, std::string_view key, const std::string& reason) {
    QString text = QString::fromUtf8(ws_.text(key).data(), static_cast<int>(ws_.text(key).size()));
    if (text.isEmpty()) text = QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    if (!reason.empty()) text += "\n\n" + FromBytes(reason);
    windows_.msgBox->SayText(kind, text);
}

// Returns true only when the check brought at least one record. It returns false with no open
// profile, when the lock cannot be made, or on a refusal, a nothing-new answer or zero records.
// ws_.received is cleared first so records from an earlier check are not counted again.
bool TfrmMain::runCheck(ReceiveDialog* dialog, ReceiveKind kind) {
    if (!ws_.profileOpen()) return false;
    ws_.received.clear();
    // One check of this profile and direction at a time, also across programs.
    std::unique_ptr<FolderLock> checking;
    try {
        EnsureFolder(ws_.folder().dir());
        checking = std::make_unique<FolderLock>(ws_.folder().dir(), std::chrono::milliseconds(500),
                                                CheckLockName(ws_.openId(), kind));
    } catch (const std::exception& error) {
        sayFileError(error);
        return false;
    }
    // Compares the count before and after the dialog; for example, 3 before and 5 after reports 2
    // items that could not be opened.
    const std::size_t unopenedBefore = ws_.unopenedCount();
    const CheckOutcome outcome = dialog->run(ws_.scriptAccess(), ws_.inboxSink(kind), {},
                                             ReceiveBudgetOf(ws_.settings.lines()), ws_.siteErrands());
    if (const std::size_t unopened = ws_.unopenedCount(); unopened > unopenedBefore) {
        windows_.msgBox->SayText(
            "mistake", QString("%1 item(s) from the site could not be opened with this profile's sealing key. "
                               "They are kept in %2.")
                           .arg(unopened - unopenedBefore)
                           .arg(FromBytes(ws_.folder().file(UnopenedFileName(ws_.openId())))));
    }
    // A refusal or a nothing-new answer ends the check as false. A failure or a reached budget is
    // only reported, and the record count still decides the result.
    if (!outcome.count.refusal.empty()) {
        sayWithReason("mistake", outcome.count.refusal, outcome.count.reason);
        return false;
    }
    if (!outcome.count.nothing.empty()) {
        windows_.msgBox->Say("info", outcome.count.nothing);
        return false;
    }
    if (outcome.result.failed)
        sayWithReason("mistake", "msg-Subscr01", outcome.result.reason);
    else if (outcome.result.budgetReached)
        windows_.msgBox->SayText("mistake", FromBytes(outcome.result.reason));
    return outcome.result.records > 0;
}

// The window's look at its folder waits while a check runs and its records are merged; what came
// meanwhile from elsewhere is looked at after.
class TfrmMain::CheckUnderWay {
public:
    // Sets checking_ for as long as the object lives. The destructor clears it and then catches up
    // with any disk change that arrived meanwhile. Because it is declared first in each check,
    // this happens even after an early return.
    explicit CheckUnderWay(TfrmMain& w) : w_(w) { w_.checking_ = true; }
    ~CheckUnderWay() {
        w_.checking_ = false;
        if (w_.diskBehind_) w_.diskChanged();
    }

private:
    TfrmMain& w_;
};

void TfrmMain::checkSubscribers() {
    const CheckUnderWay underWay(*this);
    if (!runCheck(windows_.receiveSubmissions, ReceiveKind::Subscribers)) return;
    Workspace::InboxMerge merge;
    try {
        // merge is declared outside the try, so if merging fails, the table is refilled with
        // merge's default value; the number added is passed on to fill.
        merge = ws_.mergeInboxes();
        setOutcome(QString("Check: %1 new, %2 updated").arg(merge.subscribers.added).arg(merge.subscribers.replaced));
    } catch (const std::exception& error) {
        sayFileError(error);  // the records stay in the inbox on disk and join at the next change
    }
    // Refills only when the subscribers list is the one shown, so another list's table is left
    // alone.
    if (ws_.listMode() == ListMode::Subscribers) {
        model_->fill(&ws_.subscribers, TableKind::Subscribers, merge.subscribers.added);
        table_->clearFocusedRow();
    }
}

void TfrmMain::checkUnsubscribers() {
    const CheckUnderWay underWay(*this);
    if (!runCheck(windows_.receiveUnsubscr, ReceiveKind::Unsubscribers)) return;
    try {
        const Workspace::InboxMerge merge = ws_.mergeInboxes();
        setOutcome(QString("Check: %1 new unsubscription requests").arg(merge.unsubscribers));
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    if (ws_.listMode() == ListMode::Unsubscribers) fillUnsubscriberTable();
}

// Acts only in the subscribers and unsubscribers lists. A refusal is shown before the question is
// asked, and the table is refilled even after an error, so it matches ws_.
void TfrmMain::deleteSelectedRows() {
    const bool subscribers = ws_.listMode() == ListMode::Subscribers;
    if (!subscribers && ws_.listMode() != ListMode::Unsubscribers) return;
    const std::vector<std::size_t> rows = checkedRows();
    const Lines& list = subscribers ? ws_.subscribers : ws_.unsubscribers;
    if (const std::string refusal = Workspace::checkDeleteRows(list, rows); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Subscr06") == Answer::Cancel) return;
    try {
        const ListOutcome outcome =
            subscribers ? ws_.deleteSelectedSubscribers(rows) : ws_.deleteSelectedUnsubscribers(rows);
        if (!outcome.refusal.empty())
            windows_.msgBox->Say("mistake", outcome.refusal);
        else
            setOutcome(QString("Deleted: %1").arg(outcome.count));
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    subscribers ? fillSubscriberTable() : fillUnsubscriberTable();
}

// Acts only in the unsubscribers list; a refusal comes before the confirmation, and the table is
// refilled whatever the outcome.
void TfrmMain::removeFromSubscribers() {
    if (ws_.listMode() != ListMode::Unsubscribers) return;
    const std::vector<std::size_t> rows = checkedRows();
    if (const std::string refusal = ws_.checkRemoveUnsubscribed(rows); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Subscr11") == Answer::Cancel) return;
    try {
        const ListOutcome outcome = ws_.removeUnsubscribed(rows);
        if (!outcome.refusal.empty())
            windows_.msgBox->Say("mistake", outcome.refusal);
        else
            setOutcome(QString("Removed from the subscribers: %1").arg(outcome.count));
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    fillUnsubscriberTable();
}

}  // namespace listora::gui
