// The main window's menus, the table's context menu, filling the table and the help.
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "gui/app/formMain.h"
#include "gui/app/help_window.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/lists/formSuppression.h"
#include "gui/lists/reports_window.h"
#include "gui/mail/scheduled_window.h"
#include "gui/server/review_window.h"
#include "gui/ui/FormAbout.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/text_codec.h"

namespace listora::gui {

// Builds the menu bar once. Every menu and item gets an object name so other code can find it by
// that name; for example, showSegmentBar looks up "mnSegmentBar" with findChild. The method ends
// by hiding the profile menu and the list menus until a profile is opened.
void TfrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("menuMain");
    // Adds a captioned action to a menu, names it and returns it, so the caller can connect it or
    // set it up further.
    auto item = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        return a;
    };

    QMenu* general = bar->addMenu("&General");
    general->setObjectName("mnGeneral");
    // Existing actions looked up by name are added here instead of new ones, so this menu entry
    // and every other place that holds the same action run one command.
    general->addAction(action("actProControl02"));
    general->addAction(action("actProControl03"));
    connect(item(general, "mnDeleteProfile", "Delete current profile"), &QAction::triggered, this,
            &TfrmMain::deleteProfile);
    QAction* smtp = item(general, "mnSmtpSettings", "SMTP server settings");
    // Forwards to the trigger of actSMTPSettings, so whatever that action is connected to runs,
    // and the menu item needs no slot of its own.
    connect(smtp, &QAction::triggered, action("actSMTPSettings"), &QAction::trigger);
    general->addSeparator();
    general->addAction(action("actMainExit"));

    // Kept as a member because setListMenus shows it only while a profile is open.
    mnCurrentProfile_ = bar->addMenu("&Current profile");
    mnCurrentProfile_->setObjectName("mnCurrentProfile");
    connect(item(mnCurrentProfile_, "mnSubscribersList", "Subscribers list"), &QAction::triggered, this,
            &TfrmMain::showSubscribers);
    connect(item(mnCurrentProfile_, "mnUnsubscribersList", "Unsubscribers list"), &QAction::triggered, this,
            &TfrmMain::showUnsubscribers);
    connect(item(mnCurrentProfile_, "mnImportList", "Import an email list"), &QAction::triggered, this,
            &TfrmMain::importList);
    // These lambdas dereference windows_ pointers only when clicked, so those windows must be set
    // before any of these items fires.
    connect(item(mnCurrentProfile_, "mnSuppressionList", "Suppression list..."), &QAction::triggered, this,
            [this] { windows_.suppression->run(); });
    connect(item(mnCurrentProfile_, "mnReports", "Reports..."), &QAction::triggered, this,
            [this] { windows_.reports->run(); });
    connect(item(mnCurrentProfile_, "mnScheduled", "Scheduled sends..."), &QAction::triggered, this,
            [this] { windows_.scheduled->run(); });
    connect(item(mnCurrentProfile_, "mnBounceReview", "Bounce reports to review..."), &QAction::triggered, this,
            [this] { windows_.review->run(); });
    mnCurrentProfile_->addSeparator();
    connect(item(mnCurrentProfile_, "mnProfileSettings", "Profile settings"), &QAction::triggered, this,
            [this] { runProfileEditor(EditorMode::Edit); });

    // Builds a top-level menu from named actions in the order given. A separator goes right before
    // actSelect01, which sets the select and deselect pair apart. Later inserts that use
    // actSelect01 as their anchor therefore land below that separator, just above it.
    auto listMenu = [&](const char* name, const QString& caption, std::initializer_list<const char*> acts) {
        QMenu* menu = bar->addMenu(caption);
        menu->setObjectName(name);
        for (const char* a : acts) {
            if (QString(a) == "actSelect01") menu->addSeparator();
            menu->addAction(action(a));
        }
        return menu;
    };
    mnSubscribers_ = listMenu("mnSubscribers", "&Subscribers list",
                              {"actSubm01", "actSubm09", "actSubm03", "actSubm06", "actSubm07", "actSubm04",
                               "actSubm08", "actSubm10", "actSubm05", "actSelect01", "actSelect02"});
    mnUnsubscribers_ = listMenu("mnUnsubscribers", "&Unsubscribers list",
                                {"actUnsub01", "actUnsub02", "actUnsub03", "actSelect01", "actSelect02"});
    // The filter bar: a rule over the subscribers (Ctrl+Shift+F).
    QAction* rule = new QAction("Filter by a rule...", this);
    rule->setObjectName("mnSegmentBar");
    // Checkable so the menu shows whether the bar is open. showSegmentBar resets the tick under a
    // signal blocker, so if the bar is refused outside the subscribers list, the tick clears
    // without a second toggle.
    rule->setCheckable(true);
    rule->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(rule, &QAction::toggled, this, [this](bool on) { showSegmentBar(on); });
    // Put after the separator and directly above actSelect01, so it sits with the selection
    // commands, not with the list commands.
    mnSubscribers_->insertAction(action("actSelect01"), rule);
    // Send to a segment: its subscribers ticked, then the send as "Send message" makes it.
    QMenu* toSegment = new QMenu("Send to a segment", this);
    toSegment->setObjectName("mnSendToSegment");
    // Rebuilt each time the menu opens, so segments saved since it was last opened appear. If
    // loading throws, the error is reported and segments stays empty, so the menu shows only the
    // disabled hint.
    connect(toSegment, &QMenu::aboutToShow, this, [this, toSegment] {
        toSegment->clear();
        std::vector<Segment> segments;
        try {
            segments = LoadSegments(ws_.folder(), ws_.openId());
        } catch (const std::exception& error) {
            sayFileError(error);
        }
        for (const Segment& s : segments) {
            QAction* a = toSegment->addAction(FromBytes(s.name));
            a->setToolTip(FromBytes(SegmentText(s)));
            // The segment is captured by value, so the action still works after the loop's vector
            // is gone. A click ticks the rows ws_.segmentRows gives for it, then triggers
            // actSubm05, the same action the list menu offers.
            connect(a, &QAction::triggered, this, [this, s] {
                model_->setCheckedRows(ws_.segmentRows(s));
                action("actSubm05")->trigger();
            });
        }
        if (segments.empty())
            toSegment->addAction("No segment yet: keep one with \"Filter by a rule...\"")->setEnabled(false);
    });
    mnSubscribers_->insertMenu(action("actSelect01"), toSegment);
    // What is left of the last send, in the menus of both lists a send goes to.
    auto goOn = [this](const char* name, void (TfrmMain::*run)()) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        a->setVisible(false);
        connect(a, &QAction::triggered, this, run);
        return a;
    };
    // Each of these four QAction objects goes into two menus. Qt allows one action in several
    // widgets, so hiding it or renaming it changes both menus at once.
    mnResume_ = goOn("mnResume", &TfrmMain::resumeLastSend);
    mnRetryRefused_ = goOn("mnRetryRefused", &TfrmMain::retryRefused);
    mnRetryForGood_ = goOn("mnRetryForGood", &TfrmMain::retryForGood);
    mnSendReasons_ = goOn("mnSendReasons", &TfrmMain::showSendReasons);
    mnSendReasons_->setText("Why the last send did not reach all...");
    mnSubscribers_->insertActions(action("actSelect01"), {mnResume_, mnRetryRefused_, mnRetryForGood_, mnSendReasons_});
    // The imported list's menu carries every command of its link boxes.
    mnImported_ = listMenu("mnImported", "&Imported list",
                           {"actImport01", "actImport06", "actImport07", "actImport02", "actImport03", "actImport04",
                            "actImport05", "actSelect01", "actSelect02"});
    mnImported_->insertActions(action("actSelect01"), {mnResume_, mnRetryRefused_, mnRetryForGood_, mnSendReasons_});

    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("mnHelp");
    QAction* topics = item(help, "mnHelpTopics", "Help Topics");
    topics->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(topics, &QAction::triggered, this, &TfrmMain::showHelp);
    connect(item(help, "mnWeb", "Corvane on the web"), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl("https://www.corvane.example/listora/")); });
    connect(item(help, "mnSupport", "Technical support"), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl("https://www.corvane.example/support/")); });
    help->addSeparator();
    connect(item(help, "mnAbout", "About ..."), &QAction::triggered, this, &TfrmMain::showAbout);

    // Starts with the profile menu and all three list menus hidden; showList reveals them through
    // setListMenus(true, mode).
    setListMenus(false, ListMode::None);
}

// At most one list menu is visible: the one that matches listMode. ListMode::None hides all three,
// and the profile menu follows currentProfile on its own.
void TfrmMain::setListMenus(bool currentProfile, ListMode listMode) {
    mnCurrentProfile_->menuAction()->setVisible(currentProfile);
    mnSubscribers_->menuAction()->setVisible(listMode == ListMode::Subscribers);
    mnUnsubscribers_->menuAction()->setVisible(listMode == ListMode::Unsubscribers);
    mnImported_->menuAction()->setVisible(listMode == ListMode::Imported);
}

// Built once. The eight entries of popItems_ are fixed slots that preparePopup relies on: 0 select
// all, 1 deselect all, 2 the separator, 3 edit, 4 remove, 5 delete, 6 add, 7 person data.
void TfrmMain::buildPopup() {
    popMain_ = new QMenu(this);
    popMain_->setObjectName("popMain");
    auto add = [this](int slot, const char* name, const QString& caption, std::function<void()> run) {
        QAction* a = popMain_->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, std::move(run));
        popItems_[slot] = a;
    };
    // Returns a closure that looks the action up by name when clicked, not when the popup is
    // built.
    auto runs = [this](const char* name) { return [this, name] { action(name)->trigger(); }; };
    add(0, "popSelectAll", "Select all", runs("actSelect01"));
    add(1, "popDeselectAll", "Deselect all", runs("actSelect02"));
    popItems_[2] = popMain_->addSeparator();
    add(3, "popEditRecord", "Edit current record", runs("actSubm03"));
    add(4, "popRemoveFromSubscribers", "Remove from subscribers list", runs("actUnsub03"));
    // Chooses the list's own delete action by the list mode at click time; with no list mode,
    // nothing happens.
    add(5, "popDeleteSelected", "Delete selected records", [this] {
        const ListMode mode = ws_.listMode();
        if (mode == ListMode::Subscribers)
            action("actSubm06")->trigger();
        else if (mode == ListMode::Unsubscribers)
            action("actUnsub02")->trigger();
        else if (mode == ListMode::Imported)
            action("actImport01")->trigger();
    });
    add(6, "popAddToSubscribers", "Add to subscribers list", runs("actImport07"));
    add(7, "popPersonData", "What we hold about this person...", [this] { savePersonData(); });

    // The request position is in viewport coordinates, so it is mapped to global coordinates
    // before popup; no menu opens when preparePopup refuses.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (preparePopup()) popMain_->popup(table_->viewport()->mapToGlobal(at));
    });
}

// Every slot is hidden first, so items left visible by an earlier list mode do not carry over; an
// empty table gives false and no menu. For example, with rows in Unsubscribers mode, slots 0, 1,
// 2, 4 and 5 show; in Subscribers mode, slots 0, 1, 2 and 5 show, plus 3 and 7 when a row has
// focus.
bool TfrmMain::preparePopup() {
    for (QAction* a : popItems_) a->setVisible(false);
    if (model_->rowCount() == 0) return false;
    for (int i : {0, 1, 2}) popItems_[i]->setVisible(true);
    const ListMode mode = ws_.listMode();
    popItems_[5]->setVisible(true);
    if (mode == ListMode::Subscribers) {
        popItems_[3]->setVisible(table_->focusedRow() >= 0);
        popItems_[7]->setVisible(table_->focusedRow() >= 0);
    } else if (mode == ListMode::Unsubscribers) {
        popItems_[4]->setVisible(true);
    } else if (mode == ListMode::Imported) {
        popItems_[6]->setVisible(true);
    }
    return true;
}

// The model gets a pointer into ws_. The focused row is cleared because its index may refer to the
// list shown before.
void TfrmMain::fillSubscriberTable() {
    model_->fill(&ws_.subscribers, TableKind::Subscribers);
    table_->clearFocusedRow();
    table_->setFocus();
}

void TfrmMain::fillUnsubscriberTable() {
    model_->fill(&ws_.unsubscribers, TableKind::Unsubscribers);
    table_->clearFocusedRow();
    table_->setFocus();
}

void TfrmMain::fillImportedTable() {
    model_->fill(&ws_.imported, TableKind::Imported);
    table_->clearFocusedRow();
    table_->setFocus();
}

void TfrmMain::selectAll(bool checked) {
    model_->setAllChecked(checked);
}

std::vector<std::size_t> TfrmMain::checkedRows() const {
    return model_->checkedRows();
}

// Maps the table's focused row through model_->listRow, so the caller gets a position in the list
// rather than in the table.
int TfrmMain::focusedRow() const {
    return static_cast<int>(model_->listRow(table_->focusedRow()));
}

void TfrmMain::showHelp() {
    ShowHelp(FromBytes(ws_.folder().file(kHelpFile)), windows_.help);
}

// Modal: returns only after the dialog closes.
void TfrmMain::showAbout() {
    windows_.about->exec();
}

}  // namespace listora::gui
