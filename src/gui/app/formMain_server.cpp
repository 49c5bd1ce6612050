// Checks for new subscribers and unsubscription requests, and the delete and remove actions of
// the two lists.
#include "app/formMain.h"
#include "app/list_model.h"
#include "app/list_table.h"
#include "server/formReceive.h"
#include "ui/FormMsgBox.h"

namespace listora::gui {

bool TfrmMain::runCheck(ReceiveDialog* dialog) {
    if (!ws_.profileOpen()) return false;
    ws_.received.clear();
    const CheckOutcome outcome = dialog->run(ws_.scriptAccess());
    if (!outcome.count.refusal.empty()) {
        windows_.msgBox->Say("mistake", outcome.count.refusal);
        return false;
    }
    if (!outcome.count.nothing.empty()) {
        windows_.msgBox->Say("info", outcome.count.nothing);
        return false;
    }
    if (outcome.result.failed) windows_.msgBox->Say("mistake", "msg-Subscr01");
    ws_.received = outcome.result.received;
    return !ws_.received.empty();
}

void TfrmMain::checkSubscribers() {
    if (!runCheck(windows_.receiveSubmissions)) return;
    SubscriberMerge merge;
    try {
        merge = ws_.mergeReceivedSubscribers();
    } catch (const std::exception& error) {
        sayFileError(error);  // the records are merged in memory and saved at the next save
    }
    if (ws_.listMode() == "submission") {
        model_->fill(&ws_.subscribers, TableKind::Subscribers, merge.added);
        table_->clearFocusedRow();
    }
}

void TfrmMain::checkUnsubscribers() {
    if (!runCheck(windows_.receiveUnsubscr)) return;
    try {
        ws_.mergeReceivedUnsubscribers();
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    if (ws_.listMode() == "unsubscribe") fillUnsubscriberTable();
}

void TfrmMain::deleteSelectedRows() {
    const bool subscribers = ws_.listMode() == "submission";
    if (!subscribers && ws_.listMode() != "unsubscribe") return;
    const std::vector<std::size_t> rows = checkedRows();
    const Lines& list = subscribers ? ws_.subscribers : ws_.unsubscribers;
    if (const std::string refusal = Workspace::checkDeleteRows(list, rows); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Subscr06") == "cancel") return;
    try {
        const ListOutcome outcome =
            subscribers ? ws_.deleteSelectedSubscribers(rows) : ws_.deleteSelectedUnsubscribers(rows);
        if (!outcome.refusal.empty()) windows_.msgBox->Say("mistake", outcome.refusal);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    subscribers ? fillSubscriberTable() : fillUnsubscriberTable();
}

void TfrmMain::removeFromSubscribers() {
    if (ws_.listMode() != "unsubscribe") return;
    const std::vector<std::size_t> rows = checkedRows();
    if (const std::string refusal = ws_.checkRemoveUnsubscribed(rows); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    if (windows_.msgBox->Say("question", "msg-Subscr11") == "cancel") return;
    try {
        const ListOutcome outcome = ws_.removeUnsubscribed(rows);
        if (!outcome.refusal.empty()) windows_.msgBox->Say("mistake", outcome.refusal);
    } catch (const std::exception& error) {
        sayFileError(error);
    }
    fillUnsubscriberTable();
}

}  // namespace listora::gui
