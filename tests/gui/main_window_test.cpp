// The program from start-up to close, driven through its real windows.
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include "core/segments.h"
#include "gui/app/formProfileList.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/lists/segment_bar.h"
#include "gui/ui/FormSplash.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/image_button.h"
#include "gui_support.h"

namespace listora::test {
namespace {

using gui::ImageButton;

// Joins the given profile lines into profiles.txt, each ended with CR LF to match the other files
// these tests write. An empty list writes an empty file.
void WriteProfiles(const TempDir& dir, std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    dir.write("profiles.txt", text);
}

// Clicks the centre of the row's rectangle on the viewport, so the list gets a real mouse press
// and its click handlers run as they would for a user. ASSERT_NE leaves only this helper on a
// missing row, so the calling test still goes on after that failure.
void ClickRow(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    const QRect r = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Fixture for the start-up path. dir, closed, startProgram, main(), msgBox() and the modal hooks
// used below all come from GuiTest.
class StartUp : public GuiTest {};

// With no profiles file, the start dialog offers only the new-profile option. Cancelling it closes
// the program and still writes both files: generalset.txt with an empty profile line, and
// profiles.txt empty.
TEST_F(StartUp, FirstRunOffersOnlyANewProfileAndCancelWritesEmptyFiles) {
    // Shows that the callback ran at all. Without it, a start that showed no dialog would skip
    // every check inside the lambda and still pass.
    bool seen = false;
    startProgram([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), "StartDialog");
        auto* add = Child<QRadioButton>(dialog, "rbModeProfile1");
        EXPECT_TRUE(add->isChecked());
        EXPECT_TRUE(add->isEnabled());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "rbModeProfile2")->isEnabled());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "rbModeProfile3")->isEnabled());
        EXPECT_FALSE(Child<QWidget>(dialog, "lvProList_List")->isEnabled());
        EXPECT_FALSE(Child<QWidget>(dialog, "cbDontShowForm")->isVisible());
        seen = true;
        // Closing the dialog from inside the callback is what lets startProgram return.
        Child<QPushButton>(dialog, "btnCancel")->click();
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(closed);
    EXPECT_EQ(dir.read("generalset.txt"), "profile=\r\n");
    EXPECT_EQ(dir.read("profiles.txt"), "");
}

// Accepting the new-profile option opens the profile editor as a second modal. Escaping from it
// keeps the program running with no profile open, and no profiles file is written.
TEST_F(StartUp, AddNewProfileCancelledLeavesTheProgramRunningWithoutProfile) {
    bool editorShown = false;
    startProgram([&](QWidget* dialog) {
        // Armed before the click, because the editor opens modally inside the OK click and blocks
        // until it is closed.
        WhenModal([&](QWidget* editor) {
            EXPECT_EQ(editor->objectName(), "TfrmProfileUnit");
            editorShown = true;
            QTest::keyClick(editor, Qt::Key_Escape);
        });
        Child<QPushButton>(dialog, "btnOK")->click();
    });
    EXPECT_TRUE(editorShown);
    EXPECT_FALSE(closed);
    // The no-profile state shows N/A in the mode label, shows the profile-control band, and
    // disables actProControl03.
    EXPECT_EQ(Child<QLabel>(&main(), "lblMode")->text(), "Profile : N/A");
    EXPECT_EQ(main().links()->currentName(), "panProControl");
    EXPECT_FALSE(main().action("actProControl03")->isEnabled());
    EXPECT_FALSE(dir.exists("profiles.txt"));
}

// With welcome=no and a known last-used profile, the program opens that profile with no dialog and
// fills the table from shop_subscr.txt.
TEST_F(StartUp, SkippedStartDialogOpensTheLastUsedProfileAtOnce) {
    WriteProfiles(dir, {ProfileFileLine("shop", "the shop")});
    dir.write("generalset.txt", "language=de\r\nprofile=shop\r\nwelcome=no\r\n");
    dir.write("shop_subscr.txt", SubscriberLine("a@example.com", "Ann", "new") + "\r\n" +
                                     SubscriberLine("b@example.com", "Bob", "old") + "\r\n" +
                                     SubscriberLine("c@example.com", "Cy", "odd") + "\r\n");
    startProgram();  // a start dialog would fail the wait for a modal-free start
    EXPECT_EQ(Child<QLabel>(&main(), "lblMode")->text(), "Profile : shop");
    auto* model = main().model();
    // ASSERT rather than EXPECT, since the checks below read row 1 and row 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "e-mail");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "name");
    EXPECT_EQ(model->index(1, 0).data().toString(), "b@example.com");
    EXPECT_EQ(model->index(1, 1).data().toString(), "Bob");
    // Icons by status: new and old have one, anything else none.
    EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).isNull());
    EXPECT_FALSE(model->index(1, 0).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(model->index(2, 0).data(Qt::DecorationRole).isNull());
    // "de" has no catalogue file: the built-in texts are used.
    EXPECT_EQ(ws().text("msg-Trial05"), "You have not selected a profile from the list.");
    EXPECT_EQ(main().links()->currentName(), "panSubmissions");
    // Opening a list leaves no row focused, which focusedRow reports as -1.
    EXPECT_EQ(main().table()->focusedRow(), -1);
}

// The last-used ID "gone" is not in the list. So option 3 (pick from the list) is preselected and
// option 2 is disabled.
TEST_F(StartUp, UnknownLastUsedProfileAsksToPickFromTheList) {
    WriteProfiles(dir, {ProfileFileLine("alpha", "first"), ProfileFileLine("beta", "second")});
    dir.write("generalset.txt", "profile=gone\r\n");
    dir.write("beta_subscr.txt", SubscriberLine("x@example.com", "X", "old") + "\r\n");
    startProgram([&](QWidget* dialog) {
        EXPECT_TRUE(Child<QRadioButton>(dialog, "rbModeProfile3")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "rbModeProfile2")->isEnabled());
        auto* list = Child<QTreeWidget>(dialog, "lvProList_List");
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(1)->text(0), "beta");
        EXPECT_EQ(list->topLevelItem(1)->text(1), "second");
        // OK before a row is chosen: refused, the dialog stays.
        msgBox().setNextAnswer(Answer::Ok);
        Child<QPushButton>(dialog, "btnOK")->click();
        EXPECT_TRUE(dialog->isVisible());
        // After a row is picked, the second OK is accepted without any message, so only one text
        // is recorded below.
        ClickRow(list, 1);
        Child<QPushButton>(dialog, "btnOK")->click();
    });
    // Every message shown during start-up is recorded, so this proves the refusal was the only
    // one.
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"You have not selected a profile from the list."});
    EXPECT_EQ(msgBox().shown()[0].caption, "OPERATION RESTRICTED");
    EXPECT_EQ(msgBox().shown()[0].kind, "mistake");
    EXPECT_EQ(ws().openId(), "beta");
    EXPECT_EQ(main().model()->rowCount(), 1);
}

// alpha is the last used and exists, so option 2 is preselected. Clicking a row switches to option
// 3. Choosing option 2 again makes Return open alpha, not the clicked beta.
TEST_F(StartUp, ClickingARowPicksTheListOptionAndLastUsedOpens) {
    WriteProfiles(dir, {ProfileFileLine("alpha"), ProfileFileLine("beta")});
    dir.write("generalset.txt", "profile=alpha\r\n");
    startProgram([&](QWidget* dialog) {
        EXPECT_TRUE(Child<QRadioButton>(dialog, "rbModeProfile2")->isChecked());
        ClickRow(Child<QTreeWidget>(dialog, "lvProList_List"), 1);
        EXPECT_TRUE(Child<QRadioButton>(dialog, "rbModeProfile3")->isChecked());
        Child<QRadioButton>(dialog, "rbModeProfile2")->click();
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(ws().openId(), "alpha");
    EXPECT_TRUE(menuVisible("mnCurrentProfile"));
}

// Cancelling at start-up with a last-used profile closes the program without touching that
// profile's files.
TEST_F(StartUp, CancelLeavesTheLastUsedProfilesFilesAlone) {
    WriteProfiles(dir, {ProfileFileLine("alpha")});
    dir.write("generalset.txt", "profile=alpha\r\nwelcome=yes\r\nextra=1\r\n");
    // The content is not a valid record. An unchanged file afterwards shows it was neither parsed
    // nor rewritten.
    dir.write("alpha_subscr.txt", "not even a record\n");
    startProgram([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_TRUE(closed);
    EXPECT_EQ(dir.read("alpha_subscr.txt"), "not even a record\n");
    // The last used ID stays the one to offer next time; no other line moves.
    EXPECT_EQ(dir.read("generalset.txt"), "profile=alpha\r\nwelcome=yes\r\nextra=1\r\n");
}

// Builds the Program by hand instead of through startProgram, so the splash can be watched before
// start-up finishes.
TEST_F(StartUp, SplashShowsTheVersionAndGoesBeforeTheStart) {
    program = std::make_unique<gui::Program>(dir.path(), 300);
    // A QPointer turns null when the splash is deleted, so the checks below can tell a deleted
    // splash from a hidden one.
    QPointer<gui::TformSplash> splash = program->windows().splash;
    bool finished = false;
    // Connected before start() so the signal cannot be missed.
    QObject::connect(&main(), &gui::TfrmMain::startUpFinished, [&] { finished = true; });
    bool splashGone = false;
    WhenModal([&](QWidget* dialog) {
        // Gone before the start dialog, which it would hide otherwise.
        splashGone = splash.isNull() || !splash->isVisible();
        Child<QPushButton>(dialog, "btnCancel")->click();
    });
    // The checks that follow expect start() to return while the splash is still on screen and the
    // main window is not yet shown.
    program->start();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_FALSE(main().isVisible());  // the main window comes when the splash goes
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(splash->lblVersion()->text(), "Version 2.1.");
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    EXPECT_TRUE(WaitUntil([&] { return splash.isNull(); }));
    EXPECT_TRUE(splashGone);
    closed = true;
}

// Fixture for tests that run against an already opened profile.
class MainWindow : public GuiTest {
protected:
    // Writes two profiles and makes shop the last used, with welcome=no so no start dialog
    // appears. It fills shop with subscribers s0 to s(n-1), all with status old, and two
    // unsubscribers. With the default of 3, the rows are s0, s1, s2.
    void openShop(int subscribers = 3) {
        WriteProfiles(dir, {ProfileFileLine("shop"), ProfileFileLine("Other")});
        dir.write("generalset.txt", "profile=shop\r\nwelcome=no\r\n");
        std::string subs;
        for (int i = 0; i < subscribers; ++i)
            subs += SubscriberLine("s" + std::to_string(i) + "@example.com", "S", "old") + "\r\n";
        dir.write("shop_subscr.txt", subs);
        dir.write("shop_unsubscr.txt", "u1@example.com\r\nu2@example.com\r\n");
        startProgram();
        ASSERT_EQ(ws().openId(), "shop");
    }
    // Triggers a main-window action found by its object name, as a menu pick would. The test fails
    // if the action is missing.
    void switchTo(const char* item) {
        auto* a = main().findChild<QAction*>(item);
        ASSERT_NE(a, nullptr);
        a->trigger();
    }
    // Calls preparePopup first, so the popup's visibility reflects the current list and focus. It
    // returns the visible entries in order, with separators as "-".
    std::vector<std::string> visiblePopupItems() {
        std::vector<std::string> names;
        main().preparePopup();
        for (QAction* a : main().popup()->actions())
            if (a->isVisible()) names.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
        return names;
    }
};

// Each list mode shows its own band and only its own menu. The general, help and current-profile
// menus stay visible, and the imported menu stays hidden in both modes.
TEST_F(MainWindow, MenusAndBandsFollowTheListMode) {
    openShop();
    struct Expect {
        const char* item;
        const char* band;
        bool subs, unsubs;
    };
    for (const Expect& e : {Expect{"mnUnsubscribersList", "panUnsubscr", false, true},
                            Expect{"mnSubscribersList", "panSubmissions", true, false}}) {
        switchTo(e.item);
        EXPECT_EQ(main().links()->currentName(), e.band);
        EXPECT_TRUE(menuVisible("mnGeneral"));
        EXPECT_TRUE(menuVisible("mnHelp"));
        EXPECT_TRUE(menuVisible("mnCurrentProfile"));
        EXPECT_EQ(menuVisible("mnSubscribers"), e.subs);
        EXPECT_EQ(menuVisible("mnUnsubscribers"), e.unsubs);
        EXPECT_FALSE(menuVisible("mnImported"));
    }
    // The unsubscriber list holds the two addresses from shop_unsubscr.txt. It has an empty second
    // header, and each row shows an icon.
    switchTo("mnUnsubscribersList");
    EXPECT_EQ(main().model()->rowCount(), 2);
    EXPECT_EQ(main().model()->index(1, 0).data().toString(), "u2@example.com");
    EXPECT_EQ(main().model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "");
    EXPECT_FALSE(main().model()->index(1, 0).data(Qt::DecorationRole).isNull());
}

// With no row focused, the popup holds only select, deselect and delete. Focusing a row by a click
// adds edit and person data. The unsubscriber list adds removal from subscribers instead.
TEST_F(MainWindow, ContextMenuShowsWhatTheListAndFocusAllow) {
    openShop();
    EXPECT_EQ(visiblePopupItems(),
              (std::vector<std::string>{"popSelectAll", "popDeselectAll", "-", "popDeleteSelected"}));
    auto* table = main().table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(main().model()->index(1, 1)).center());
    EXPECT_EQ(main().focusedRow(), 1);
    EXPECT_EQ(visiblePopupItems(), (std::vector<std::string>{"popSelectAll", "popDeselectAll", "-", "popEditRecord",
                                                             "popDeleteSelected", "popPersonData"}));
    switchTo("mnUnsubscribersList");
    EXPECT_EQ(visiblePopupItems(), (std::vector<std::string>{"popSelectAll", "popDeselectAll", "-",
                                                             "popRemoveFromSubscribers", "popDeleteSelected"}));
    // Switching to the same list again refills the table from the now empty container. An empty
    // list gets no popup entries, and preparePopup returns false.
    ws().unsubscribers.clear();
    switchTo("mnUnsubscribersList");
    EXPECT_TRUE(visiblePopupItems().empty());
    EXPECT_FALSE(main().preparePopup());
}

// actSelect01 ticks every row and actSelect02 unticks every row. Switching lists refills the table
// and drops all ticks.
TEST_F(MainWindow, SelectAllAndDeselectAllMarkEveryRowAndARefillClearsThem) {
    openShop(5);
    trigger("actSelect01");
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    trigger("actSelect02");
    EXPECT_TRUE(main().checkedRows().empty());
    // A click on a box marks that row only.
    main().model()->setData(main().model()->index(3, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{3}));
    auto* status = Child<QLabel>(&main(), "lblStatus");
    // Five rows and one tick give "5 rows, 1 ticked". With no ticks, the status drops the ticked
    // part, as in "5 rows" below.
    EXPECT_EQ(status->text(), "5 rows, 1 ticked");
    switchTo("mnUnsubscribersList");
    trigger("actSelect01");
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(status->text(), "2 rows, 2 ticked");
    switchTo("mnSubscribersList");
    EXPECT_TRUE(main().checkedRows().empty());
    EXPECT_EQ(status->text(), "5 rows");
}

// Drives the table only by keyboard: Ctrl+F find, Ctrl+A tick all, Delete with a question first,
// and Enter to edit.
TEST_F(MainWindow, TheTableByKeyboardFindTickDeleteAndEdit) {
    openShop(30);
    auto* table = Child<QTableView>(&main(), "lvProList_List");
    // The window is made active and the table focused, so the key clicks below reach the table's
    // shortcuts.
    main().activateWindow();
    table->setFocus();
    // Ctrl+F: the find bar, e-mail or name without letter case; Enter goes on, Escape closes.
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    auto* bar = Child<QWidget>(&main(), "panFind");
    ASSERT_TRUE(bar->isVisible());
    auto* text = Child<QLineEdit>(&main(), "txtFind");
    EXPECT_TRUE(text->hasFocus());
    QTest::keyClicks(text, "S2");
    auto* count = Child<QLabel>(&main(), "lblFindCount");
    // "S2" is matched without letter case against s0 to s29. That gives s2 plus s20 to s29, which
    // is 11 rows. The first match is row 2, Return moves to row 20, and Shift+Return goes back to
    // row 2.
    EXPECT_EQ(count->text(), "1 of 11");  // s2, s20 ... s29
    EXPECT_EQ(table->currentIndex().row(), 2);
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(count->text(), "2 of 11");
    EXPECT_EQ(table->currentIndex().row(), 20);
    QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(table->currentIndex().row(), 2);
    // Found rows come into view with their tick box: no sideways scrolling, the name whole.
    EXPECT_EQ(table->horizontalScrollBar()->value(), 0);
    EXPECT_GE(table->viewport()->width(), table->horizontalHeader()->length());
    text->setText("nobody");
    EXPECT_EQ(count->text(), "no match");
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());

    // Ctrl+A ticks all; Delete asks before it deletes the ticked.
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(main().checkedRows().size(), 30u);
    // Leaves only row 4 ticked, so the confirmed delete removes exactly one record: 30 goes to 29.
    main().model()->setAllChecked(false);
    main().model()->setChecked(4, true);
    // Cleared so that shown()[0] is this delete's question and not an earlier message.
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Ok);
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(msgBox().shown()[0].kind, "question");
    EXPECT_EQ(ws().subscribers.size(), 29u);

    // Enter edits the current record.
    table->setCurrentIndex(main().model()->index(1, 1));
    bool edited = false;
    // Armed before Return, since the record editor opens modally inside that key press.
    WhenModal([&](QWidget* w) {
        edited = w->objectName() == "TfrmEditRecord";
        QTest::keyClick(w, Qt::Key_Escape);
    });
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(edited);
}

// The suppression dialog lists reasons, rejects a malformed address, stores a typed address in
// lower case, lifts a selected entry, and writes the file when the dialog closes.
TEST_F(MainWindow, TheSuppressionListShowsReasonsAddsAndLifts) {
    openShop();
    // Written after the profile is open, so reloadChangedLists has to pick up the new file.
    dir.write("shop_suppress.txt", "gone@example.com\t2026/12/01/10:00:00\tunsubscribed\r\n");
    ws().reloadChangedLists();
    WhenModal([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), "TfrmSuppression");
        auto* list = Child<QTreeWidget>(w, "lvSuppression");
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(2), "unsubscribed");
        auto* address = Child<QLineEdit>(w, "txtSuppressAddress");
        // Answers the warning for the malformed address. The list stays at one entry.
        msgBox().setNextAnswer(Answer::Ok);
        address->setText("not an address");
        QTest::keyClick(address, Qt::Key_Return);
        EXPECT_EQ(list->topLevelItemCount(), 1);
        address->setText("Blocked@Example.com");
        QTest::keyClick(address, Qt::Key_Return);
        ASSERT_EQ(list->topLevelItemCount(), 2);
        // Sorted by address so the order is known: "blocked" comes before "gone".
        list->sortItems(0, Qt::AscendingOrder);
        EXPECT_EQ(list->topLevelItem(0)->text(0), "blocked@example.com");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "suppressed by hand");
        list->topLevelItem(1)->setSelected(true);  // gone@example.com
        msgBox().setNextAnswer(Answer::Ok);
        Child<QPushButton>(w, "btnUnsuppress")->click();
        ASSERT_EQ(list->topLevelItemCount(), 1);
        Child<QPushButton>(w, "btnClose")->click();
    });
    // This action opens the dialog handled above. The file is read after it closes: the added
    // address is there with a tab after it, and the lifted one is gone.
    switchTo("mnSuppressionList");
    const std::string file = dir.read("shop_suppress.txt");
    EXPECT_NE(file.find("blocked@example.com\t"), std::string::npos) << file;
    EXPECT_EQ(file.find("gone@example.com"), std::string::npos);
}

// Through the accessibility interface, the table reports its row count and gives each cell its
// displayed text as the name.
TEST_F(MainWindow, TheAccessibilityTreeNamesTheTablesCells) {
    openShop(3);
    // Accessibility is switched on for the process, as it is when a screen reader runs.
    QAccessible::setActive(true);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(Child<QTableView>(&main(), "lvProList_List"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    EXPECT_EQ(table->tableInterface()->rowCount(), 3);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "s1@example.com");
    // The find field and the status line have names a screen reader says.
    EXPECT_FALSE(Child<QLineEdit>(&main(), "txtFind")->accessibleName().isEmpty());
}

// 400 rows make the table scroll. Leaving the subscriber list and coming back must reset the
// scroll to the top.
TEST_F(MainWindow, AnotherListStartsAtItsTop) {
    openShop(400);
    auto* table = Child<QTableView>(&main(), "lvProList_List");
    table->scrollToBottom();
    ASSERT_GT(table->verticalScrollBar()->value(), 0);
    switchTo("mnUnsubscribersList");
    switchTo("mnSubscribersList");
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
}

// Deleting compares profile IDs without letter case. After a confirmed delete, the program returns
// to the no-profile state, refuses a second delete, and lets a new profile re-enable opening.
TEST_F(MainWindow, DeletingTheProfileIgnoresCaseAndLeavesTheNoProfileState) {
    WriteProfiles(dir, {ProfileFileLine("Shop")});
    dir.write("generalset.txt", "profile=Shop\r\nwelcome=no\r\n");
    dir.write("shop_subscr.txt", SubscriberLine("a@example.com", "A", "old") + "\r\n");
    startProgram();
    // Opening needs the exact case; deleting compares without it.
    ws().profiles[0] = ProfileFileLine("SHOP");
    auto* del = main().findChild<QAction*>("mnDeleteProfile");
    // A cancelled confirmation removes nothing.
    msgBox().setNextAnswer(Answer::Cancel);
    del->trigger();
    EXPECT_EQ(ws().profiles.size(), 1u);
    msgBox().setNextAnswer(Answer::Ok);
    del->trigger();
    EXPECT_EQ(msgBox().shown().back().text.toStdString(),
              "You are about to delete this profile and every e-mail address it contains. Do you want to continue?");
    EXPECT_EQ(msgBox().shown().back().kind, "question");
    EXPECT_TRUE(ws().profiles.empty());
    EXPECT_FALSE(dir.exists("shop_subscr.txt"));
    EXPECT_EQ(Child<QLabel>(&main(), "lblMode")->text(), "Profile : N/A");
    EXPECT_EQ(main().links()->currentName(), "panProControl");
    EXPECT_FALSE(menuVisible("mnCurrentProfile"));
    EXPECT_FALSE(menuVisible("mnSubscribers"));
    EXPECT_FALSE(main().action("actProControl03")->isEnabled());
    // The disabled action's image index is at or above 500. It drops below that once a profile
    // exists again.
    EXPECT_GE(main().action("actProControl03")->imageIndex(), 500);
    EXPECT_EQ(main().model()->rowCount(), 0);
    // Nothing left to delete.
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Ok);
    del->trigger();
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"There is no profile to delete."});
    // A new profile makes "Open existing profile" available again.
    WhenModal([](QWidget* editor) {
        Child<QLineEdit>(editor, "txtProUnit_ID")->setText("Next");
        Child<QLineEdit>(editor, "txtProUnit_Login")->setText("me");
        Child<QLineEdit>(editor, "txtProUnit_Password")->setText("pw");
        Child<QLineEdit>(editor, "txtProUnit_URL")->setText("http://127.0.0.1:9/s.php");
        Child<ImageButton>(editor, "lbOK")->click();
    });
    trigger("actProControl02");
    EXPECT_EQ(ws().openId(), "Next");
    EXPECT_TRUE(main().action("actProControl03")->isEnabled());
    EXPECT_LT(main().action("actProControl03")->imageIndex(), 500);
}

// Open-existing refuses OK until a row is chosen. The name label follows the chosen row. Opening
// another profile saves the old profile's list to disk first.
TEST_F(MainWindow, OpenExistingProfileRefusesOkWithoutAChoiceAndSavesTheOldLists) {
    openShop();
    WhenModal([&](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), "TfrmProfileList");
        // Before any choice, the name label shows N/A.
        EXPECT_EQ(Child<QLabel>(dialog, "lbProList_Name")->text(), "N/A");
        msgBox().setNextAnswer(Answer::Ok);
        // OK with no row chosen brings the restricted message, and the dialog stays open.
        Child<ImageButton>(dialog, "lbOK")->click();
        EXPECT_TRUE(dialog->isVisible());
        auto* list = Child<QTreeWidget>(dialog, "lvProList_List");
        ClickRow(list, 1);
        EXPECT_EQ(Child<QLabel>(dialog, "lbProList_Name")->text(), "Other");
        // By keyboard: the arrows choose, Enter opens.
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(Child<QLabel>(dialog, "lbProList_Name")->text(), "shop");
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(Child<QLabel>(dialog, "lbProList_Name")->text(), "Other");
        QTest::keyClick(list, Qt::Key_Return);
    });
    trigger("actProControl03");
    EXPECT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(msgBox().shown()[0].caption, "OPERATION RESTRICTED");
    EXPECT_EQ(msgBox().shown()[0].text, "You have not selected a profile from the list.");
    EXPECT_EQ(ws().openId(), "Other");
    // Other has no subscriber or unsubscriber files, so both of its lists open empty. shop's list
    // was written out, and s2 is still in its file.
    EXPECT_EQ(main().model()->rowCount(), 0);
    EXPECT_TRUE(ws().unsubscribers.empty());  // the other profile has no unsubscribers file
    EXPECT_NE(dir.read("shop_subscr.txt").find("s2@example.com"), std::string::npos);
}

// Escape in the table closes the program. generalset.txt keeps the open profile and welcome=no, in
// the same order.
TEST_F(MainWindow, EscapeClosesTheProgramAndWritesTheOpenProfile) {
    openShop();
    QTest::keyClick(main().table(), Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_EQ(dir.read("generalset.txt"), "profile=shop\r\nwelcome=no\r\n");
}

// Boxes stack in the link column with a 6-pixel margin around and between them. The inner width is
// the column width minus 6 on each side. A is 140 tall at y 6, F starts at 6+140+6=152, and B
// starts at 152+58+6=216. Every link must fit inside its box's width.
TEST_F(MainWindow, LinkColumnShowsTheBandsBoxesAtTheirPlaces) {
    openShop();
    auto* a = main().findChild<gui::TLinkPanel*>("boxA");
    auto* f = main().findChild<gui::TLinkPanel*>("boxF");
    auto* b = main().findChild<gui::TLinkPanel*>("boxB");
    ASSERT_TRUE(a && f && b);
    // The column is wide enough for its longest caption, 200 pixels at least.
    const int column = Child<QWidget>(&main(), "panControl")->width();
    EXPECT_GE(column, 200);
    const int inner = column - 12;
    for (const gui::TLinkPanel* box : main().findChildren<gui::TLinkPanel*>())
        for (const gui::TLink* link : box->linkControls())
            EXPECT_LE(link->x() + link->sizeHint().width(), box->width()) << link->text().toStdString();
    EXPECT_EQ(a->geometry(), QRect(6, 6, inner, 140));
    EXPECT_EQ(f->geometry(), QRect(6, 6 + 140 + 6, inner, 58));
    EXPECT_EQ(b->y(), 6 + 140 + 6 + 58 + 6);
    EXPECT_EQ(b->height(), 98);  // four links: prepare, test, deliverability, send
    EXPECT_EQ(a->headerLabel()->text(), "Help");
    ASSERT_EQ(a->linkControls().size(), 5);
    EXPECT_EQ(a->linkControls()[0]->text(), "Check for new subscribers");
    EXPECT_TRUE(a->linkControls()[0]->isVisible());
    EXPECT_TRUE(b->isVisible());
    // The shared box F moves to its place in the unsubscriber band.
    switchTo("mnUnsubscribersList");
    auto* c = main().findChild<gui::TLinkPanel*>("boxC");
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(c->geometry(), QRect(6, 6, inner, 120));
    EXPECT_EQ(f->y(), 6 + 120 + 6);
    // An unknown band changes nothing.
    main().links()->ShowBand("panNothing");
    EXPECT_EQ(main().links()->currentName(), "panUnsubscr");
    EXPECT_TRUE(c->isVisible());
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// The filter bar: a rule over the subscribers, its count made off the window's thread, the
// matching ticked, the rule kept as a segment and taken up again; only over the subscribers.
TEST_F(MainWindow, TheFilterBarCountsTicksAndKeepsARuleAsASegment) {
    openShop(6);
    auto* bar = Child<gui::SegmentBar>(&main(), "panSegment");
    EXPECT_FALSE(bar->isVisible());
    // The filter bar stays hidden until its menu item is picked.
    switchTo("mnSegmentBar");
    ASSERT_TRUE(bar->isVisible());
    auto* field = Child<QComboBox>(bar, "cbSegmentField");
    // Field and operator are chosen by item data, so the order of the combo items does not matter.
    field->setCurrentIndex(field->findData("userEmail"));
    auto* op = Child<QComboBox>(bar, "cbSegmentOp");
    op->setCurrentIndex(op->findData("is-one-of"));
    bool counted = false;
    // The connection is kept so it can be cut before the test returns, because the lambda refers
    // to the local counted.
    auto c = QObject::connect(bar, &gui::SegmentBar::counted, [&] { counted = true; });
    // The values carry mixed case and uneven spaces. is-one-of still matches s1, s3 and s5, which
    // is 3 of 6.
    QTest::keyClicks(Child<QLineEdit>(bar, "txtSegmentValue"), "s1@example.com, S3@EXAMPLE.COM,s5@example.com");
    // Waited for, since the count arrives later from another thread. The streamed values only
    // explain a failure.
    ASSERT_TRUE(WaitUntil([&] { return counted && bar->matching() == 3; }))
        << bar->matching() << " field " << field->currentData().toString().toStdString() << " op "
        << op->currentData().toString().toStdString() << " rule "
        << Child<QLabel>(bar, "lblSegmentRule")->text().toStdString() << " items " << field->count();
    EXPECT_EQ(Child<QLabel>(bar, "lblSegmentCount")->text(), "3 of 6 match");
    // The table shows the rows the rule takes, and "Select all" ticks those only.
    EXPECT_EQ(main().model()->rowCount(), 3);
    EXPECT_EQ(main().model()->index(1, 0).data().toString(), "s3@example.com");
    EXPECT_TRUE(Child<QLabel>(&main(), "lblStatus")->text().startsWith("3 rows of 6 (filtered)"));
    trigger("actSelect01");
    // Row numbers from checkedRows refer to the full subscriber list. The three filtered table
    // rows come out as 1, 3 and 5, not 0 to 2.
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{1, 3, 5}));
    trigger("actSelect02");
    // The tick button ticks the matching rows on its own, after everything was unticked.
    Child<QPushButton>(bar, "btnSegmentTick")->click();
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{1, 3, 5}));
    // At the window's smallest size no button's caption is cut.
    main().resize(main().minimumSize());
    main().layout()->activate();
    for (QPushButton* button : bar->findChildren<QPushButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width())
            << button->text().toStdString() << " bar " << bar->width() << " window " << main().width() << " min "
            << bar->minimumSizeHint().width();

    // Kept as a segment of the profile, and taken up again from the list of segments.
    WhenModal([](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText("Toronto");
        QMetaObject::invokeMethod(w, "accept");
    });
    Child<QPushButton>(bar, "btnSegmentSave")->click();
    // The rule stays as written, down to its operator and value.
    EXPECT_EQ(op->currentData().toString(), "is-one-of");
    EXPECT_EQ(Child<QLineEdit>(bar, "txtSegmentValue")->text(), "s1@example.com, S3@EXAMPLE.COM,s5@example.com");
    EXPECT_EQ(main().model()->rowCount(), 3);
    // Read back from the profile's data folder, so this checks what was stored on disk and not the
    // bar's state.
    const std::vector<Segment> kept = LoadSegments(DataFolder(dir.path()), "shop");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "Toronto");
    EXPECT_EQ(ConditionText(kept[0].conditions[0]),
              "userEmail is-one-of s1@example.com, S3@EXAMPLE.COM,s5@example.com");
    // Reset before each wait, so the wait sees a count made after the change and not an earlier
    // one.
    counted = false;
    Child<QPushButton>(bar, "btnSegmentClear")->click();
    ASSERT_TRUE(WaitUntil([&] { return counted; }));
    EXPECT_EQ(main().model()->rowCount(), 6);  // no rule, every row
    auto* saved = Child<QComboBox>(bar, "cbSavedSegment");
    // The combo holds two entries, with the kept segment at index 1.
    ASSERT_EQ(saved->count(), 2);
    counted = false;
    saved->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which fires only on a user's choice. So the signal
    // is emitted by hand to load the segment.
    emit saved->activated(1);
    ASSERT_TRUE(WaitUntil([&] { return counted && bar->matching() == 3; }));
    QObject::disconnect(c);
    EXPECT_EQ(main().model()->rowCount(), 3);

    // Leaving the subscribers hides the bar. Coming back shows all six rows, so the rule is not
    // applied again.
    switchTo("mnUnsubscribersList");
    EXPECT_FALSE(bar->isVisible());
    switchTo("mnSubscribersList");
    EXPECT_EQ(main().model()->rowCount(), 6);
}

}  // namespace
}  // namespace listora::test
