// Start-up, the profile lifecycle (open, add, open another, delete, switch lists) and the close.
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>

#include "gui/app/formMain.h"
#include "gui/app/formProfileList.h"
#include "gui/app/help_window.h"
#include "gui/app/list_model.h"
#include "gui/app/start_dialog.h"
#include "gui/lists/segment_bar.h"
#include "gui/mail/send_controller.h"
#include "gui/server/formProfileUnit.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/FormSplash.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

void TfrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (started_) return;
    started_ = true;
    QTimer::singleShot(startDelayMs_, this, [this] {
        if (windows_.splash) {
            // Hidden now: a deferred delete would wait for the start-up's own dialogs to end.
            windows_.splash->hide();
            windows_.splash->deleteLater();
            windows_.splash = nullptr;
        }
        startUpSequence();
    });
}

void TfrmMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Back from a dialog: what changed on disk meanwhile.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && diskBehind_) diskChanged();
}

void TfrmMain::sayFileError(const std::exception& error) {
    windows_.msgBox->SayText("mistake", FromBytes(error.what()));
}

void TfrmMain::startUpSequence() {
    StartUpResult result;
    try {
        result = ws_.startUp();
    } catch (const std::exception& error) {
        // A file that exists but cannot be read: say so and go on with what was read.
        sayFileError(error);
    }
    watchDataFolder();
    imgMessage_->setVisible(!ws_.message.mode.empty());  // the letter of an earlier run
    if (result.openedAtOnce) {
        applyProfileState(ProfileState::Opened);
        emit startUpFinished();
        return;
    }
    windows_.startDialog->prepare(ws_.profiles, result.lastUsedId);
    const QString choice = windows_.startDialog->run(ws_.settings);
    if (choice == "quit") {
        emit startUpFinished();
        close();
        return;
    }
    ws_.setOpenId({});
    if (choice == "newprofile") {
        if (const std::optional<QString> id = runProfileEditor(EditorMode::New)) ws_.setOpenId(ToBytes(*id));
    } else if (choice == "lastused") {
        ws_.setOpenId(result.lastUsedId);
    } else {
        ws_.setOpenId(ToBytes(choice));
    }
    startProfile();
    emit startUpFinished();
}

void TfrmMain::startProfile() {
    ProfileState state;
    try {
        state = ws_.startProfile();
    } catch (const std::exception& error) {
        // The lists could not be read: the profile stays closed and nothing is overwritten.
        sayFileError(error);
        ws_.setOpenId({});
        state = ws_.startProfile();
    }
    applyProfileState(state);
}

void TfrmMain::applyProfileState(ProfileState state) {
    // "Open existing profile" is off only while there is no profile to open; once one has been
    // added it is offered again.
    if (!ws_.profiles.empty()) EnableLinks({action("actProControl03")});
    switch (state) {
        case ProfileState::Opened:
            lblMode_->setText("Profile : " + FromBytes(ws_.openId()));
            setOutcome({});  // what was done was done to another profile
            showList(ListMode::Subscribers);
            updateGoOnOffers();
            // After the table is shown, so that the question comes over the opened profile.
            QTimer::singleShot(0, this, [this] { offerUnfinishedSend(); });
            if (!sends_->dueCheckRunning()) setDueCheckInterval(60 * 1000);
            break;
        case ProfileState::NotFound:
            links_->ShowBand("panProControl");
            enterNoProfileState();
            break;
        case ProfileState::NoneSelected:
        case ProfileState::NoProfiles:
            model_->clear();
            links_->ShowBand("panProControl");
            enterNoProfileState();
            if (state == ProfileState::NoProfiles) DisableLinks({action("actProControl03")});
            break;
        case ProfileState::Unchanged:
            break;
    }
}

void TfrmMain::enterNoProfileState() {
    lblMode_->setText("Profile : N/A");
    lblList_->clear();
    setOutcome({});
    ws_.setListMode({});
    setListMenus(false, ListMode::None);
    updateGoOnOffers();
}

bool TfrmMain::saveListsOrSay() {
    try {
        ws_.saveListsIfChanged();
        return true;
    } catch (const std::exception& error) {
        sayFileError(error);
        return false;
    }
}

void TfrmMain::addProfile() {
    if (!ws_.openId().empty() && !saveListsOrSay()) return;
    const std::string remembered = ws_.openId();
    ws_.setOpenId({});
    if (const std::optional<QString> id = runProfileEditor(EditorMode::New)) {
        ws_.setOpenId(ToBytes(*id));
        startProfile();
    } else {
        ws_.setOpenId(remembered);
    }
}

void TfrmMain::openExistingProfile() {
    if (!ws_.openId().empty() && !saveListsOrSay()) return;
    if (ws_.profiles.empty()) return;
    if (windows_.profileList->run(ws_.profiles) == Answer::Cancel) return;
    ws_.setOpenId(ToBytes(windows_.profileList->selectedId()));
    startProfile();
}

void TfrmMain::deleteProfile() {
    if (const std::string refusal = ws_.checkDeleteOpenProfile(); !refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    if (windows_.msgBox->Say("question", "msg-MainMode03") == Answer::Cancel) return;
    std::string refusal;
    try {
        refusal = ws_.deleteOpenProfile();
    } catch (const std::exception& error) {
        sayFileError(error);
        return;
    }
    if (!refusal.empty()) {
        windows_.msgBox->Say("mistake", refusal);
        return;
    }
    startProfile();
}

void TfrmMain::showSubscribers() {
    showList(ListMode::Subscribers);
}

void TfrmMain::showUnsubscribers() {
    showList(ListMode::Unsubscribers);
}

void TfrmMain::showImported() {
    showList(ListMode::Imported);
}

void TfrmMain::showSegmentBar(bool show) {
    show = show && ws_.listMode() == ListMode::Subscribers;
    if (show && !segmentBar_->isVisible()) segmentBar_->reset();
    segmentBar_->setVisible(show);
    if (!show && model_->filtered()) {
        model_->showOnly(nullptr);  // every row again
        updateStatus();
    }
    if (QAction* a = findChild<QAction*>("mnSegmentBar")) {
        const QSignalBlocker block(a);
        a->setChecked(show);
    }
}

void TfrmMain::showList(ListMode mode) {
    followDisk();
    // What the status line said was about the list shown before.
    if (mode != ws_.listMode()) setOutcome({});
    if (mode != ListMode::Subscribers) showSegmentBar(false);  // a rule over the subscribers only
    switch (mode) {
        case ListMode::Subscribers:
            fillSubscriberTable();
            links_->ShowBand("panSubmissions");
            lblList_->setText("Subscribers list");
            break;
        case ListMode::Unsubscribers:
            fillUnsubscriberTable();
            links_->ShowBand("panUnsubscr");
            lblList_->setText("Unsubscribers list");
            break;
        case ListMode::Imported:
            fillImportedTable();
            links_->ShowBand("panImport");
            lblList_->setText("Imported list");
            break;
        case ListMode::None:
            return;
    }
    ws_.setListMode(mode);
    setListMenus(true, mode);
}

std::optional<QString> TfrmMain::runProfileEditor(EditorMode mode) {
    return windows_.profileUnit->run(mode);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
        return;
    }
    if (sending_) {
        // Never an invisible send: the user stops it, or the program stays open and sends on.
        e->ignore();
        if (closeAfterSend_) return;  // already stopping
        const QString text =
            "A message is being sent. Stop the send and close the program?\n\n"
            "Yes stops after the messages under way, writes the send's journal and "
            "the log, then closes; the rest can be sent to later. No keeps the "
            "program open and sending.";
        if (windows_.msgBox->SayText("question", text) == Answer::Cancel) return;
        closeAfterSend_ = true;
        stopSending();
        return;
    }
    try {
        ws_.close();
    } catch (const std::exception& error) {
        const QString text = FromBytes(error.what()) +
                             "\n\nYour data is still in memory. Close the program anyway and lose "
                             "the changes that could not be saved?";
        if (windows_.msgBox->SayText("question", text) == Answer::Cancel) {
            e->ignore();
            return;
        }
    }
    closing_ = true;
    if (windows_.help) windows_.help->close();
    e->accept();
    emit closed();
}

}  // namespace listora::gui
