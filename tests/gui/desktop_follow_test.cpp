// The window and what changes under it: the letter being typed survives the dialogs opened over
// it, and what another program changes in the data folder shows before the window acts on it.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <map>

#include "child_process.h"
#include "core/store/post_unit.h"
#include "fake_smtp.h"
#include "gui/app/list_model.h"
#include "gui/mail/formLetterSource.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "mail_fixture.h"

namespace listora::test {
namespace {

using gui::ImageButton;

using DesktopFollow = MailFixture;

// Prepare message, type, General settings, Enter there (the settings close), Enter again as if to
// confirm the editor: the second Enter lands in the editor, not on the main window's link that
// reads the letter again from disk.
TEST_F(DesktopFollow, TheTypedLetterSurvivesTheSettingsAndASecondEnter) {
    openShop({});
    bool settingsSeen = false;
    WhenModal([&](QWidget* editor) {
        auto* text = Child<QPlainTextEdit>(editor, "txtLetTextBody");
        QTest::keyClicks(text, "Typed before the settings");
        WhenModal(
            [&](QWidget* settings) {
                settingsSeen = true;
                Child<QLineEdit>(settings, "txtLetRepEmail")->setText("me@example.com");
                Child<QLineEdit>(settings, "txtLetSubject")->setText("News");
                QTest::keyClick(Child<QWidget>(settings, "txtLetSubject"), Qt::Key_Return);
            },
            "TfrmLetterGeneral");
        Child<gui::PageButton>(editor, "lblBtn_03")->clicked();  // General settings
        ASSERT_TRUE(settingsSeen);
        // The focus comes back to the editor, so the next key goes there.
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == text; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(text->toPlainText(), "Typed before the settings\n");
        // Asking for the editor again (the main window's link) brings it up as it is.
        main().action("actSubm04")->trigger();
        EXPECT_EQ(text->toPlainText(), "Typed before the settings\n");
        Child<ImageButton>(editor, "lbOK")->click();
    });
    trigger("actSubm04");
    EXPECT_EQ(ws().message.subject, "News");
    EXPECT_NE(dir.read("letter.txt").find("Typed before the settings"), std::string::npos) << dir.read("letter.txt");
}

// `listora-cli add` while the window shows 3 subscribers: the window shows 203 before a send, the
// ticks stay on their records, and the send reaches all 203.
TEST_F(DesktopFollow, AListChangedByTheCommandLineShowsAndTheSendReachesIt) {
    std::string subs;
    for (int i = 0; i < 3; ++i) subs += SubscriberLine("s" + std::to_string(i) + "@example.com", "S", "old") + "\r\n";
    openShop(subs);
    main().model()->setChecked(1, true);
    std::string added;
    for (int i = 0; i < 200; ++i) added += "new" + std::to_string(i) + "@example.com\n";
    dir.write("added.txt", added);
    ChildProcess cli({LISTORA_CLI, "--data-dir", dir.path(), "--quiet", "add", "shop", dir.file("added.txt")}, {},
                     dir.file("add.err"));
    ASSERT_EQ(cli.wait(60), 0) << dir.read("add.err");
    ASSERT_TRUE(WaitUntil([&] { return main().model()->rowCount() == 203; })) << main().model()->rowCount();
    EXPECT_EQ(main().checkedRows(), std::vector<std::size_t>{1});  // s1 still ticked
    EXPECT_EQ(ws().subscribers.size(), 203u);

    FakeSmtp fake;
    addServer(fake.port());
    letter("Hi\r\n");
    trigger("actSelect01");
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm05");
    ASSERT_TRUE(fake.waitTaken(203));
    std::map<std::string, int> got;
    for (const std::string& to : fake.deliveredTo()) ++got[to];
    EXPECT_EQ(got.size(), 203u);
    EXPECT_EQ(got["new199@example.com"], 1);
}

// A server edited by the command line while the window is open: the next test letter goes with
// the new settings.
TEST_F(DesktopFollow, AServerEditedByTheCommandLineIsUsedByTheNextTestLetter) {
    openShop(SubscriberLine("ann@example.com", "Ann", "old") + "\r\n");
    FakeSmtp before, after;
    addServer(before.port());
    ws().writeSmtpServers();
    letter("Hello\r\n");
    ChildProcess cli({LISTORA_CLI, "--data-dir", dir.path(), "--quiet", "servers", "edit", "Test", "--port",
                      std::to_string(after.port())},
                     {}, dir.file("edit.err"));
    ASSERT_EQ(cli.wait(60), 0) << dir.read("edit.err");
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm08");
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"The message has been sent successfully."});
    EXPECT_EQ(after.messagesTaken(), 1);
    EXPECT_EQ(before.messagesTaken(), 0);
}

}  // namespace
}  // namespace listora::test
