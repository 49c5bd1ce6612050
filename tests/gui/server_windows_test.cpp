// The profile editor, the checks against the site's script and the delete and remove actions,
// driven through the real windows against the fake script on 127.0.0.1.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/store/post_unit.h"
#include "core/store/profile_unit.h"
#include "fake_script.h"
#include "gui/app/list_model.h"
#include "gui/server/formProfileUnit.h"
#include "gui/server/formReceive.h"
#include "gui/ui/FormHintArea.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "gui/ui/text_codec.h"
#include "gui_support.h"

namespace listora::test {
namespace {

using gui::ImageButton;

std::string Record(int i) {
    RPostUnit r;
    r.ID = "rec" + std::to_string(i);
    r.email = "new" + std::to_string(i) + "@example.com";
    r.name = "New " + std::to_string(i);
    r.status = "new";
    return PostUnitToText(r);
}

// Each test writes a profile "Shop" that points at the fake script's address, then starts the
// program. The FakeScript member is built with the same login, password and profile name that
// openShop writes, so the program's requests carry what the script expects.
class ServerWindows : public GuiTest {
protected:
    // Writes every file the program reads at start before calling startProgram, including both
    // list files even when they are empty. The ASSERT stops a test here if the profile did not
    // open, so later steps never run against a program with no profile.
    void openShop(const std::string& subscribers = {}, const std::string& unsubscribers = {}) {
        RProfileUnit record;
        record.login = "acct";
        record.password = "pw";
        // The stored address is the fake script's, not one of the defaults in generalset.txt, so
        // the edit-mode test can tell a kept address from a default filled in.
        record.scriptURL = script.url();
        record.serverKind = "linux";
        dir.write("profiles.txt", ProfileLine("Shop", record) + "\r\n");
        // The two scriptURL lines are the per-kind defaults that the profile editor tests expect
        // in the URL box when a server kind is chosen.
        dir.write("generalset.txt",
                  "profile=Shop\r\nwelcome=no\r\nscriptURLwin=http://win.example/s.php\r\n"
                  "scriptURLlinux=http://linux.example/s.php\r\n");
        dir.write("shop_subscr.txt", subscribers);
        dir.write("shop_unsubscr.txt", unsubscribers);
        startProgram();
        ASSERT_TRUE(ws().profileOpen());
    }
    // Collects every text that progressShown emits while the action runs. The connection is made
    // just before trigger and dropped just after it, so the lambda, which captures texts by
    // reference, is never called after this function returns.
    std::vector<std::string> progressOf(gui::ReceiveDialog* dialog, const char* action) {
        std::vector<std::string> texts;
        auto c = QObject::connect(dialog, &gui::ReceiveDialog::progressShown,
                                  [&](const QString& t, long, long) { texts.push_back(t.toStdString()); });
        trigger(action);
        QObject::disconnect(c);
        return texts;
    }
    // A fixture member, so url() is ready when openShop writes it into the profile record.
    FakeScript script{"acct", "pw", "Shop"};
};

// One old subscriber plus 25 waiting records. The test expects all 25 to be taken off the site and
// merged with the old one, giving 1 + 25 = 26 rows, newest on top.
TEST_F(ServerWindows, CheckOf25RecordsInTwoBatchesShowsProgressMergesAndSaves) {
    openShop(SubscriberLine("old@example.com", "Old", "old") + "\r\n");
    for (int i = 0; i < 25; ++i) script.addSubscriber(Record(i));
    // Expected order: two "Connecting..." texts, a single progress line after the first ten
    // records, then "Disconnecting...".
    const auto texts = progressOf(static_cast<gui::ReceiveDialog*>(program->windows().receiveSubmissions), "actSubm01");
    EXPECT_EQ(texts, (std::vector<std::string>{"Connecting...", "Connecting...", "Retrieved 10 of 25 records",
                                               "Disconnecting..."}));
    // No message box at all on a run that succeeds.
    EXPECT_TRUE(msgBox().shown().empty());
    EXPECT_EQ(script.waitingSubscribers(), 0u);
    // 26 is the one subscriber written by openShop plus the 25 received.
    ASSERT_EQ(ws().subscribers.size(), 26u);
    auto* model = main().model();
    EXPECT_EQ(model->rowCount(), 26);
    EXPECT_EQ(model->index(0, 0).data().toString(), "new24@example.com");  // the last received first
    // New rows keep their picture after the save; the old subscriber has the plain one.
    const QPixmap newIcon = model->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
    // With the 25 new rows above it, the old subscriber sits at row 25, the last one.
    const QPixmap oldIcon = model->index(25, 0).data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_NE(newIcon.toImage(), oldIcon.toImage());
    // The merge must reach shop_subscr.txt as well as the model and ws().subscribers.
    EXPECT_NE(dir.read("shop_subscr.txt").find("new7@example.com"), std::string::npos);
}

TEST_F(ServerWindows, AFailurePartWayKeepsTheFirstBatchAndSaysSo) {
    openShop();
    for (int i = 0; i < 25; ++i) script.addSubscriber(Record(i));
    int reads = 0;
    script.setHook([&](const ScriptRequest& r) -> std::optional<ScriptAction> {
        // ++reads counts only "readin" requests. From the second one on (reads >= 2) each gets
        // status 500 with an empty body, so only the first batch succeeds.
        if (r.step() == "readin" && ++reads >= 2) return ScriptAction{500, "", 0, false, false};
        return std::nullopt;
    });
    // The error box is answered in advance so that the modal box closes and trigger can return.
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm01");
    // The design's sentence, and under it what went wrong.
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"There was an error connecting to the server. Please make "
                                                     "sure you have made the correct settings for this profile.\n\n"
                                                     "The site answered with HTTP status 500 (the script failed on "
                                                     "the server): look at the site's error log."});
    // 10 is the one batch taken before the failure; openShop was given no old subscribers. That
    // batch is rec0 to rec9, so new9 is the last address expected in the file.
    EXPECT_EQ(ws().subscribers.size(), 10u);
    EXPECT_EQ(main().model()->rowCount(), 10);
    EXPECT_NE(dir.read("shop_subscr.txt").find("new9@example.com"), std::string::npos);
}

TEST_F(ServerWindows, CancelAbortsAHangingRequestAndKeepsWhatArrived) {
    openShop();
    for (int i = 0; i < 25; ++i) script.addSubscriber(Record(i));
    // The second read hangs; Cancel, pressed once it hangs, must not wait for it.
    int reads = 0;
    script.setHook([&](const ScriptRequest& r) -> std::optional<ScriptAction> {
        // reads == 2 picks out only the second "readin"; every other request falls through to the
        // script's normal handling.
        if (r.step() == "readin" && ++reads == 2) return ScriptAction{200, "", 120000};
        return std::nullopt;
    });
    auto* dialog = static_cast<gui::ReceiveDialog*>(program->windows().receiveSubmissions);
    QString afterCancel;
    bool hung = false;
    // Acts on the first "Retrieved" text only, because hung turns true after the first pass and
    // the early return skips every later text. It waits until the script holds the request, clicks
    // Cancel, and reads the dialog's text at once.
    auto c = QObject::connect(dialog, &gui::ReceiveDialog::progressShown, [&](const QString& t, long, long) {
        if (!t.startsWith("Retrieved") || hung) return;
        hung = script.waitStalling();  // the check's own thread has asked for the second batch
        Child<ImageButton>(dialog, "lbCancel")->click();
        afterCancel = dialog->progressText();
    });
    trigger("actSubm01");
    QObject::disconnect(c);
    // If hung is false, the later checks would say nothing about cancelling a hanging request.
    ASSERT_TRUE(hung) << "the second batch was never asked for";
    // The request still hangs on the script's side: the dialog closed without waiting it out.
    EXPECT_EQ(script.stalling(), 1);
    EXPECT_EQ(afterCancel, "Cancelling...");
    // 10 were kept and 15 = 25 - 10 are still waiting on the site, because the cancelled batch was
    // never taken.
    EXPECT_EQ(ws().subscribers.size(), 10u);
    EXPECT_EQ(script.waitingSubscribers(), 15u);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(shownTexts().empty());  // a cancel is no error
    // A cancel leaves no file named shop_subscr.inbox behind.
    EXPECT_FALSE(dir.exists("shop_subscr.inbox"));
}

// With nothing waiting, each check shows one "info" message. After that, every reply is
// "noauthorization", and one check must give one "mistake" message captioned "OPERATION
// RESTRICTED".
TEST_F(ServerWindows, CountRefusalsAndNothingWaiting) {
    openShop();
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm01");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actUnsub01");
    EXPECT_EQ(shownTexts(),
              (std::vector<std::string>{"There are no new subscribers.", "There are no new unsubscription requests."}));
    EXPECT_EQ(msgBox().shown()[0].kind, "info");
    // Answers every request, whatever its step, with status 200 and the body "noauthorization".
    script.setHook([](const ScriptRequest&) {
        return std::optional<ScriptAction>(ScriptAction{200, "noauthorization"});
    });
    // Cleared so that the count of 1 below covers this third check alone.
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm01");
    ASSERT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(msgBox().shown()[0].kind, "mistake");
    EXPECT_EQ(msgBox().shown()[0].caption, "OPERATION RESTRICTED");
}

TEST_F(ServerWindows, UnsubscriberCheckAddsNewAddressesLowerCasedOnTop) {
    openShop({}, "known@example.com\r\n");
    // After these two steps the model's row 0 is expected to show the unsubscribers list, as the
    // check below reads it there.
    trigger("actSelect01");
    main().findChild<QAction*>("mnUnsubscribersList")->trigger();
    script.addUnsubscriber("KNOWN@example.com");
    script.addUnsubscriber("Fresh@Example.com");
    trigger("actUnsub01");
    EXPECT_EQ(ws().unsubscribers, (Lines{"fresh@example.com", "known@example.com"}));
    EXPECT_EQ(main().model()->index(0, 0).data().toString(), "fresh@example.com");
    // The saved file keeps CR LF line ends and the new order, newest first.
    EXPECT_EQ(dir.read("shop_unsubscr.txt"), "fresh@example.com\r\nknown@example.com\r\n");
}

TEST_F(ServerWindows, DeleteAndRemoveAskFirstAndSave) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("B@Example.com", "B", "old") +
                 "\r\n" + SubscriberLine("c@example.com", "C", "old") + "\r\n" +
                 SubscriberLine("b@example.com", "B2", "old") + "\r\n",
             "b@example.com\r\nx@example.com\r\nB@EXAMPLE.COM\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm06");
    EXPECT_EQ(shownTexts().back(), "You have not selected any records to delete.");
    main().model()->setChecked(2, true);
    msgBox().setNextAnswer(Answer::Cancel);
    trigger("actSubm06");
    EXPECT_EQ(ws().subscribers.size(), 4u);
    // Cancel leaves the check mark in place, so the next trigger deletes that row without checking
    // it again.
    EXPECT_EQ(main().checkedRows(), std::vector<std::size_t>{2});
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm06");
    EXPECT_EQ(shownTexts().back(), "You are about to delete the selected records. Do you want to continue?");
    EXPECT_EQ(ws().subscribers.size(), 3u);
    EXPECT_EQ(dir.read("shop_subscr.txt").find("c@example.com"), std::string::npos);

    // Switches the main list to the unsubscribers, the list that actUnsub03 and actUnsub02 work
    // on.
    main().findChild<QAction*>("mnUnsubscribersList")->trigger();
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actUnsub03");
    EXPECT_EQ(shownTexts().back(),
              "You have not selected any e-mail addresses to be removed from the Subscribers list.");
    main().model()->setChecked(0, true);
    msgBox().setNextAnswer(Answer::Cancel);
    trigger("actUnsub03");
    EXPECT_EQ(ws().subscribers.size(), 3u);
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actUnsub03");
    // Every subscriber with the address goes, in any case, and every unsubscriber entry with it.
    ASSERT_EQ(ws().subscribers.size(), 1u);
    EXPECT_NE(ws().subscribers[0].find("a@example.com"), std::string::npos);
    EXPECT_EQ(ws().unsubscribers, Lines{"x@example.com"});
    EXPECT_EQ(main().model()->rowCount(), 1);

    // With x@ checked, Ok empties the list and writes an empty file. A second try on the empty
    // list is refused with its own message.
    main().model()->setChecked(0, true);
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actUnsub02");
    EXPECT_TRUE(ws().unsubscribers.empty());
    EXPECT_EQ(dir.read("shop_unsubscr.txt"), "");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actUnsub02");
    EXPECT_EQ(shownTexts().back(), "There are no records to delete.");
}

// Sets a line edit's text as typing would.
void Type(QWidget* dialog, const char* name, const QString& text) {
    // Child must find a QLineEdit of that name under dialog. setText emits textChanged but sends
    // no key events, so handlers tied only to key presses or textEdited do not run.
    auto* edit = Child<QLineEdit>(dialog, name);
    edit->setText(text);
}

// The editor comes up modally from actProControl02, so its handler is registered first and trigger
// returns only once the editor closes. The defaults checked are a generated ID of seven digits and
// three lower-case letters, the Windows kind, and the Windows default address.
TEST_F(ServerWindows, NewProfileChecksInOrderThenSavesAndOpens) {
    openShop();
    bool done = false;
    WhenModal([&](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "NEW PROFILE");
        auto* id = Child<QLineEdit>(d, "txtProUnit_ID");
        EXPECT_TRUE(QRegularExpression("^[0-9]{7}[a-z]{3}$").match(id->text()).hasMatch()) << id->text().toStdString();
        EXPECT_TRUE(Child<QRadioButton>(d, "radProUnit_Win")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(d, "txtProUnit_URL")->text(), "http://win.example/s.php");
        auto okClick = [&] { Child<ImageButton>(d, "lbOK")->click(); };
        struct Step {
            const char* field;
            QString value;
            const char* key;
        };
        // Each row keeps what earlier rows typed, so its key names the next refusal in the
        // editor's order of checks. The last row fills the final empty field and is refused only
        // because "shop" matches the existing "Shop" regardless of case.
        const Step steps[] = {
            {"txtProUnit_ID", "  ", "msg-ProEdit01"},
            {"txtProUnit_ID", "bad-id", "msg-ProEdit07"},
            {"txtProUnit_ID", "shop", "msg-ProEdit02"},
            {"txtProUnit_Login", "me ", "msg-ProEdit03"},
            {"txtProUnit_Password", " pw ", "msg-ProEdit04"},
            {"txtProUnit_URL", " http://127.0.0.1:9/s.php ", "msg-ProEdit05"},  // "Shop" exists
        };
        // The Windows default is emptied so that the URL stays among what the form lacks until the
        // last step sets it.
        Type(d, "txtProUnit_URL", "");
        for (const Step& s : steps) {
            Type(d, s.field, s.value);
            msgBox().clearShown();
            msgBox().setNextAnswer(Answer::Ok);
            okClick();
            ASSERT_EQ(msgBox().shown().size(), 1u) << s.key;
            // Compares the shown text as bytes with the catalogue entry for the key, so the test
            // holds whatever wording the catalogue has.
            EXPECT_EQ(gui::ToBytes(msgBox().shown()[0].text), ws().text(s.key)) << s.key;
            EXPECT_TRUE(d->isVisible());
        }
        // Enter in a field with the ID empty: one refusal, not one for each parent of the field.
        Type(d, "txtProUnit_ID", "");
        msgBox().clearShown();
        msgBox().setNextAnswer(Answer::Ok);
        QTest::keyClick(Child<QWidget>(d, "txtProUnit_Login"), Qt::Key_Return);
        EXPECT_EQ(msgBox().shown().size(), 1u);
        EXPECT_TRUE(d->isVisible());
        // The spaces around News1 must be dropped: openId and the saved file names use "News1".
        Type(d, "txtProUnit_ID", " News1 ");
        // The given name of userName on page 2, then the form codes on page 3.
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        auto* fields = Child<QTreeWidget>(d, "lvProUnit_Fields");
        ASSERT_EQ(fields->topLevelItemCount(), 14);
        EXPECT_TRUE(Child<QWidget>(d, "panInstruction")->isVisible());
        // Clicks the centre of row 1's rectangle in the viewport, so the row is chosen through the
        // table's own mouse handling.
        QTest::mouseClick(fields->viewport(), Qt::LeftButton, {},
                          fields->visualItemRect(fields->topLevelItem(1)).center());
        EXPECT_TRUE(Child<QWidget>(d, "panEditField")->isVisible());
        EXPECT_EQ(Child<QLineEdit>(d, "txtFormStr_ID")->text(), "userName");
        // Enter on the given name saves it and the editor stays; so does Enter on the table.
        Type(d, "txtFormStr_Name", "  Your name ");
        QTest::keyClick(Child<QWidget>(d, "txtFormStr_Name"), Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        // "  Your name " is stored trimmed, as "Your name".
        EXPECT_EQ(fields->topLevelItem(1)->text(1), "Your name");
        fields->setFocus();
        fields->setCurrentItem(fields->topLevelItem(2));
        QTest::keyClick(fields, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(Child<QLineEdit>(d, "txtFormStr_ID")->text(), "userCompany");
        Type(d, "txtFormStr_Name", "Firm");
        Child<ImageButton>(d, "lbSaveChg")->click();
        EXPECT_EQ(fields->topLevelItem(2)->text(1), "Firm");
        // The form code page must carry the field tag, its given name and the profile ID. Clicking
        // rbUnsubscribe moves the bold face to it and rewrites the code for unsubscribing.
        Child<gui::PageButton>(d, "lblBtn_03")->clicked();
        EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text(), "WEB FORM CODES");
        auto* codes = Child<QPlainTextEdit>(d, "txtFormCodes");
        EXPECT_TRUE(codes->toPlainText().contains("userName")) << codes->toPlainText().toStdString();
        EXPECT_TRUE(codes->toPlainText().contains("Your name"));
        EXPECT_TRUE(codes->toPlainText().contains("News1"));
        EXPECT_TRUE(Child<QRadioButton>(d, "rbSubscribe")->font().bold());
        Child<QRadioButton>(d, "rbUnsubscribe")->click();
        EXPECT_TRUE(Child<QRadioButton>(d, "rbUnsubscribe")->font().bold());
        EXPECT_FALSE(Child<QRadioButton>(d, "rbSubscribe")->font().bold());
        EXPECT_TRUE(codes->toPlainText().contains("unsubscribe"));
        // Ctrl+Tab goes on to the next page and round; Ctrl+Shift+Tab comes back.
        auto* mode = Child<QLabel>(d, "lbCurMode");
        // Page order as the checks show: WEB FORM CODES, BOUNCE MAILBOX, then GENERAL SETTINGS
        // again. Ctrl+PageUp, like Ctrl+Shift+Tab, goes back one page. Later keys go to
        // focusWidget because the focus moves with the page.
        QTest::keyClick(codes, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(mode->text(), "BOUNCE MAILBOX");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(mode->text(), "GENERAL SETTINGS");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(mode->text(), "BOUNCE MAILBOX");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
        EXPECT_EQ(mode->text(), "WEB FORM CODES");
        // A failing ASSERT_ returns from the lambda before this point, leaving done false for the
        // ASSERT_TRUE after trigger to report.
        done = true;
        QTest::keyClick(Child<QWidget>(d, "txtProUnit_Login"), Qt::Key_Return);  // Enter elsewhere: OK
    });
    trigger("actProControl02");
    ASSERT_TRUE(done);
    EXPECT_EQ(ws().openId(), "News1");
    EXPECT_EQ(Child<QLabel>(&main(), "lblMode")->text(), "Profile : News1");
    const std::string profiles = dir.read("profiles.txt");
    // Login "me " keeps its trailing space, while the password and URL lose theirs; the kind is
    // saved as "windows".
    EXPECT_NE(profiles.find("News1=me \x03pw\x03http://127.0.0.1:9/s.php\x03windows\x03"), std::string::npos);
    const std::string structure = dir.read("news1stucture.txt");
    // rfind(..., 0) == 0 checks that the file starts with these lines. userEmail is empty because
    // it was never given a name, and the two names follow in table order.
    EXPECT_EQ(structure.rfind("userEmail=\r\nuserName=Your name\r\nuserCompany=Firm\r\n", 0), 0u) << structure;
    EXPECT_NE(dir.read("generalset.txt").find("profile=News1"), std::string::npos);
}

// The existing profile opens with its ID read-only and its stored Linux address rather than a
// default. Clicking a kind puts that kind's default in the box. Escape saves nothing, so
// profiles.txt is unchanged and no structure file appears.
TEST_F(ServerWindows, EditModeKeepsTheStoredAddressUntilAServerKindIsClicked) {
    openShop();
    const std::string before = dir.read("profiles.txt");
    WhenModal([&](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "EXISTING PROFILE");
        EXPECT_TRUE(Child<QLineEdit>(d, "txtProUnit_ID")->isReadOnly());
        EXPECT_TRUE(Child<QRadioButton>(d, "radProUnit_Linux")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(d, "txtProUnit_URL")->text().toStdString(), script.url());
        Child<QRadioButton>(d, "radProUnit_Win")->click();
        EXPECT_EQ(Child<QLineEdit>(d, "txtProUnit_URL")->text(), "http://win.example/s.php");
        Child<QRadioButton>(d, "radProUnit_Linux")->click();
        EXPECT_EQ(Child<QLineEdit>(d, "txtProUnit_URL")->text(), "http://linux.example/s.php");
        // A server kind without a default address leaves what was typed.
        for (std::string& line : ws().settings.lines())
            if (line.rfind("scriptURLwin=", 0) == 0) line = "scriptURLwin=";
        Child<QLineEdit>(d, "txtProUnit_URL")->setText("https://mine.example/l.php");
        Child<QRadioButton>(d, "radProUnit_Win")->click();
        EXPECT_EQ(Child<QLineEdit>(d, "txtProUnit_URL")->text(), "https://mine.example/l.php");
        // The hint of a page button, when hints are on.
        Child<QCheckBox>(d, "cbHint")->setChecked(true);
        // The three points only need to fall inside the button. Sending Enter and Leave directly
        // stands in for a mouse move.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(Child<QWidget>(d, "lblBtn_02"), &enter);
        EXPECT_TRUE(program->windows().hintArea->isVisible());
        EXPECT_EQ(program->windows().hintArea->note(), "Second page, not shown");
        // While the pointer is over page 2's button the mode label shows that page's title; Leave
        // restores the page actually shown.
        EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text(), "FORM STRUCTURE");
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(Child<QWidget>(d, "lblBtn_02"), &leave);
        EXPECT_FALSE(program->windows().hintArea->isVisible());
        EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text(), "GENERAL SETTINGS");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    // The hint entry is set before the editor opens, so the hint text checked inside is known
    // whatever the catalogue holds.
    for (std::string& line : ws().catalogue.lines())
        if (line.rfind("hint2-02=", 0) == 0) line = "hint2-02=Second page, not shown";
    main().findChild<QAction*>("mnProfileSettings")->trigger();
    EXPECT_EQ(dir.read("profiles.txt"), before);
    EXPECT_FALSE(dir.exists("shopstucture.txt"));
}

// The config text must start as a PHP file and carry the profile's script address and the first 64
// characters of shop_link.key. Toggling sealing rewrites the first line of shop_seal.key and adds
// or drops the seal_keys line.
TEST_F(ServerWindows, TheFormCodesPageGivesTheScriptsConfigurationLinesAndSealing) {
    openShop();
    bool done = false;
    WhenModal([&](QWidget* d) {
        Child<gui::PageButton>(d, "lblBtn_03")->clicked();
        auto* config = Child<QPlainTextEdit>(d, "txtScriptConfig");
        auto* seal = Child<QCheckBox>(d, "cbSealRecords");
        EXPECT_FALSE(seal->isChecked());
        const std::string secret = dir.read("shop_link.key").substr(0, 64);
        // The script's own address first, so that one paste makes its mails' links work.
        const std::string text = config->toPlainText().toStdString();
        // rfind with position 0 checks a prefix only, so "<?php\n" must open the text.
        EXPECT_EQ(text.rfind("<?php\n", 0), 0u) << text;  // a whole file that PHP runs, never shows
        EXPECT_NE(text.find("\n$config['public_url'] = '" + ws().openRecord().scriptURL +
                            "';\n$config['link_secrets']['Shop'] = '" + secret + "';\n"),
                  std::string::npos)
            << text;
        seal->click();
        EXPECT_TRUE(config->toPlainText().contains("$config['seal_keys']['Shop'] = '"));
        // The first line of shop_seal.key must read "on" after the first click and "off" after the
        // second.
        EXPECT_EQ(dir.read("shop_seal.key").substr(0, 3), "on\n");
        seal->click();
        EXPECT_FALSE(config->toPlainText().contains("seal_keys"));
        EXPECT_EQ(dir.read("shop_seal.key").substr(0, 4), "off\n");  // the keys stay for what was sealed
        // The form code can be adjusted, and is copied with its own CR LF line ends.
        auto* codes = Child<QPlainTextEdit>(d, "txtFormCodes");
        EXPECT_FALSE(codes->isReadOnly());
        // selectAll then copy puts the widget's whole text on the system clipboard, where the line
        // ends are checked.
        codes->selectAll();
        codes->copy();
        const QString copied = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied.contains("<HTML><HEAD>\r\n")) << copied.left(40).toStdString();
        // Matches any LF that follows a character other than CR, so every LF after the first
        // character must be part of a CR LF pair.
        EXPECT_FALSE(copied.contains(QRegularExpression("[^\r]\n")));
        done = true;
        QTest::keyClick(d, Qt::Key_Escape);
    });
    main().findChild<QAction*>("mnProfileSettings")->trigger();
    ASSERT_TRUE(done);
}

// The widget with the keyboard focus; keys go there as the user's would.
QWidget* Focus() {
    // A missing focus is recorded as a failure, but nullptr is still returned to the caller.
    QWidget* focus = QApplication::focusWidget();
    EXPECT_NE(focus, nullptr) << "nothing has the focus";
    return focus;
}

// Adds the class name to the object name so failure messages tell unnamed widgets apart. Null
// gives "nothing" rather than being dereferenced.
std::string NameOf(const QWidget* w) {
    return w ? w->objectName().toStdString() + " (" + w->metaObject()->className() + ")" : "nothing";
}

// Runs `act` on the profile editor of the open profile; the editor is closed after it whatever
// `act` met.
void OnProfileEditor(const std::function<void(QWidget*)>& act) {
    // act is captured by value because the handler runs after OnProfileEditor has returned, and
    // callers pass temporary lambdas.
    WhenModal([act](QWidget* d) {
        act(d);
        // act may already have closed the editor with OK, or stopped early on a failed ASSERT.
        // Escape is sent only while it is open, so the modal loop ends either way.
        if (d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);
    });
}

TEST_F(ServerWindows, EnterOnAFieldRowPutsTheFocusInItsGivenName) {
    openShop();
    struct Case {
        int row;
        const char* typed;
    };
    // The same row twice: what is typed the second time replaces the name given the first.
    const Case cases[] = {{1, "Your name"}, {0, "E-mail"}, {13, "Last"}, {1, "Given"}};
    bool done = false;
    OnProfileEditor([&](QWidget* d) {
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        auto* fields = Child<QTreeWidget>(d, "lvProUnit_Fields");
        auto* name = Child<QLineEdit>(d, "txtFormStr_Name");
        ASSERT_EQ(fields->topLevelItemCount(), 14);
        for (const Case& c : cases) {
            fields->setFocus();
            fields->setCurrentItem(fields->topLevelItem(c.row));
            // Enter on a row must open the field editor on that row's tag and move the focus into
            // the given-name box. The ASSERT stops the loop otherwise, because the typing below
            // follows the focus.
            QTest::keyClick(Focus(), Qt::Key_Return);
            EXPECT_TRUE(Child<QWidget>(d, "panEditField")->isVisible()) << c.row;
            EXPECT_EQ(Child<QLineEdit>(d, "txtFormStr_ID")->text().toStdString(),
                      fields->topLevelItem(c.row)->text(0).toStdString());
            ASSERT_EQ(NameOf(Focus()), NameOf(name)) << "row " << c.row;
            // keyClicks sends real key presses, so they land in the name box only if it has the
            // focus. The text must then equal just what was typed, so on the second visit to row 1
            // "Your name" is replaced, not added to.
            QTest::keyClicks(Focus(), c.typed);
            EXPECT_EQ(name->text().toStdString(), c.typed);
            QTest::keyClick(Focus(), Qt::Key_Return);  // saves the name; the editor stays
            ASSERT_TRUE(d->isVisible()) << c.row;
            EXPECT_EQ(fields->topLevelItem(c.row)->text(1).toStdString(), c.typed);
        }
        done = true;
        Child<ImageButton>(d, "lbOK")->click();
    });
    main().findChild<QAction*>("mnProfileSettings")->trigger();
    ASSERT_TRUE(done);
    const std::string structure = dir.read("shopstucture.txt");
    EXPECT_EQ(structure.rfind("userEmail=E-mail\r\nuserName=Given\r\n", 0), 0u) << structure;
    EXPECT_NE(structure.find("userSect9=Last\r\n"), std::string::npos) << structure;
}

// With the field editor open on userName, a full Tab round and Shift+Tab round from the table must
// pass the given-name box and skip the read-only tag. Enter in widgets with nothing to type into
// must change nothing.
TEST_F(ServerWindows, ReadOnlyAndPlainWidgetsTakeNeitherTabNorEnter) {
    openShop();
    bool done = false;
    OnProfileEditor([&](QWidget* d) {
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        auto* fields = Child<QTreeWidget>(d, "lvProUnit_Fields");
        auto* tag = Child<QLineEdit>(d, "txtFormStr_ID");
        fields->setFocus();
        fields->setCurrentItem(fields->topLevelItem(1));
        QTest::keyClick(Focus(), Qt::Key_Return);
        ASSERT_TRUE(tag->isVisible());
        // Tab and Shift+Tab once round the window from the table: the given name is on the way,
        // the read-only tag never.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            fields->setFocus();
            std::vector<std::string> visited;
            // Stops when the focus is back on the table after at least one key. The cap of 40
            // presses ends a round that never returns, and the EXPECT below then reports it.
            for (int i = 0; i < 40 && (visited.empty() || Focus() != fields); ++i) {
                QTest::keyClick(Focus(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                visited.push_back(NameOf(Focus()));
            }
            EXPECT_EQ(NameOf(Focus()), NameOf(fields)) << "the round did not come back to the table";
            EXPECT_NE(std::find(visited.begin(), visited.end(), NameOf(Child<QWidget>(d, "txtFormStr_Name"))),
                      visited.end());
            EXPECT_EQ(std::find(visited.begin(), visited.end(), NameOf(tag)), visited.end())
                << (key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        }
        // Enter where nothing is typed does nothing; in the form code it starts a new line.
        struct Case {
            const char* page;    // the page button that shows the widget
            const char* widget;  // where Enter is pressed
            bool click;          // clicked into first, as the mouse gives it the focus
        };
        // Only txtFormCodes should react to Enter, by adding one line; the tag must keep
        // "userName" and the page must stay the same in every case.
        const Case cases[] = {
            {"lblBtn_02", "txtFormStr_ID", true}, {"lblBtn_02", "panEditField", false},
            {"lblBtn_02", "lbCurMode", false},    {"lblBtn_03", "txtScriptConfig", false},
            {"lblBtn_03", "txtFormCodes", false},
        };
        auto* codes = Child<QPlainTextEdit>(d, "txtFormCodes");
        for (const Case& c : cases) {
            Child<gui::PageButton>(d, c.page)->clicked();
            const QString page = Child<QLabel>(d, "lbCurMode")->text();
            auto* target = Child<QWidget>(d, c.widget);
            if (c.click) {
                QTest::mouseClick(target, Qt::LeftButton);
                EXPECT_EQ(NameOf(Focus()), NameOf(target));
            }
            // Counts the LFs before Enter; one more is expected only when Enter went to the form
            // code itself.
            const auto lines = codes->toPlainText().count('\n');
            QTest::keyClick(target, Qt::Key_Return);
            ASSERT_TRUE(d->isVisible()) << "Enter in " << c.widget << " closed the editor";
            EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text().toStdString(), page.toStdString()) << c.widget;
            EXPECT_EQ(tag->text().toStdString(), "userName") << c.widget;
            EXPECT_EQ(codes->toPlainText().count('\n'), lines + (target == codes ? 1 : 0)) << c.widget;
        }
        done = true;
        // In a box of what OK saves, Enter is OK still.
        QTest::keyClick(Child<QWidget>(d, "txtMailboxHost"), Qt::Key_Return);
        EXPECT_FALSE(d->isVisible());
    });
    main().findChild<QAction*>("mnProfileSettings")->trigger();
    ASSERT_TRUE(done);
}

// After Ctrl+Tab, Ctrl+PageDown or Ctrl+Shift+Tab, Enter where the focus landed must neither close
// the editor nor change the page. Three Ctrl+PageDown presses go through FORM STRUCTURE and WEB
// FORM CODES to BOUNCE MAILBOX, and going back from the first page wraps to the last. Four
// Ctrl+Tab presses come round to the first page, so there are four pages.
TEST_F(ServerWindows, EnterAfterCtrlTabStaysOnThePageItReached) {
    openShop();
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    const std::pair<Qt::Key, Qt::KeyboardModifiers> next{Qt::Key_Tab, Qt::ControlModifier};
    struct Case {
        const char* start;  // the focus when the editor has come up on its first page
        Keys keys;
        const char* page;
    };
    const Case cases[] = {
        {"txtProUnit_Login", {next}, "FORM STRUCTURE"},
        {"txtProUnit_Login", {next, next}, "WEB FORM CODES"},
        {"txtProUnit_Password", Keys(3, {Qt::Key_PageDown, Qt::ControlModifier}), "BOUNCE MAILBOX"},
        {"txtProUnit_URL", {{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}, "BOUNCE MAILBOX"},
        {"txtProUnit_Login", Keys(4, next), "GENERAL SETTINGS"},
        {"lblBtn_03", {next}, "FORM STRUCTURE"},  // from a page button to the page after the one shown
        {"cbHint", {next, next, {Qt::Key_PageUp, Qt::ControlModifier}}, "FORM STRUCTURE"},
    };
    // Each case opens a fresh editor from the menu, and OnProfileEditor closes it with Escape, so
    // no case starts on a page left by another.
    for (const Case& c : cases) {
        bool done = false;
        OnProfileEditor([&](QWidget* d) {
            Child<QWidget>(d, c.start)->setFocus();
            // Each key goes to whatever holds the focus at that moment, because a page change can
            // move it.
            for (const auto& [key, modifiers] : c.keys) QTest::keyClick(Focus(), key, modifiers);
            auto* mode = Child<QLabel>(d, "lbCurMode");
            EXPECT_EQ(mode->text().toStdString(), c.page) << c.start;
            const std::string where = NameOf(Focus());
            QTest::keyClick(Focus(), Qt::Key_Return);
            EXPECT_TRUE(d->isVisible()) << c.start << " to " << c.page << ": Enter in " << where;
            EXPECT_EQ(mode->text().toStdString(), c.page) << c.start;
            done = true;
        });
        main().findChild<QAction*>("mnProfileSettings")->trigger();
        // done is set per case, so a case whose editor never came up is reported by its start
        // widget.
        ASSERT_TRUE(done) << c.start;
    }
}

}  // namespace
}  // namespace listora::test
