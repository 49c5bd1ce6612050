// The bounce mailbox page of the profile editor, "Check for bounces" and "Check deliverability",
// through the real windows against a real Dovecot and a real SMTP server on 127.0.0.1.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "core/store/bounce_mailbox.h"
#include "core/store/profile_unit.h"
#include "core/text/text_file.h"
#include "dovecot_server.h"
#include "gui/server/formBounces.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "gui_support.h"
#include "smtp_test_server.h"

namespace listora::test {
namespace {

// Fixture for the bounce tests. The dovecot member is built and torn down with each test, and the
// helpers set up a profile and a bounce mailbox before the windows are driven.
class BounceWindows : public GuiTest {
protected:
    // Writes a profile named Shop with two subscribers, Bob and Ann, both with status "old", and
    // makes it the profile to open with welcome=no. It then starts the program. The ASSERT only
    // returns from this helper, so a caller goes on unless it checks for a fatal failure.
    void openShop() {
        RProfileUnit record;
        record.login = "acct";
        record.password = "pw";
        record.scriptURL = "http://127.0.0.1:9/s.php";
        record.serverKind = "linux";
        dir.write("profiles.txt", ProfileLine("Shop", record) + "\r\n");
        dir.write("generalset.txt", "profile=Shop\r\nwelcome=no\r\n");
        dir.write("shop_subscr.txt", SubscriberLine("bob@example.org", "Bob", "old") + "\r\n" +
                                         SubscriberLine("ann@example.org", "Ann", "old") + "\r\n");
        startProgram();
        ASSERT_TRUE(ws().profileOpen());
    }
    // Fills the editor's mailbox page and presses OK.
    void fillMailbox(QWidget* d, const std::string& port) {
        // lblBtn_04 switches the editor to the mailbox page, and the label check confirms the
        // switch before the fields are filled.
        QTest::mouseClick(Child<gui::PageButton>(d, "lblBtn_04"), Qt::LeftButton);
        EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text(), "BOUNCE MAILBOX");
        // The first test reads this index back as 2, and the saved record as security "none".
        Child<QComboBox>(d, "cbMailboxSecurity")->setCurrentIndex(2);  // none: a loopback server
        Child<QLineEdit>(d, "txtMailboxHost")->setText("127.0.0.1");
        Child<QLineEdit>(d, "txtMailboxPort")->setText(QString::fromStdString(port));
        Child<QLineEdit>(d, "txtMailboxLogin")->setText("bounces");
        Child<QLineEdit>(d, "txtMailboxPassword")->setText("secret");
        Child<QLineEdit>(d, "txtMailboxAddress")->setText("bounces@example.com");
        // OK is pressed from inside the modal callback, so the dialog either saves and closes or
        // stays open when a field is refused.
        Child<gui::ImageButton>(d, "lbOK")->click();
    }
    // The open profile's bounce mailbox: the test's Dovecot over plain IMAP.
    void useDovecot() {
        // Sets the mailbox straight on the workspace without the editor, for tests about the
        // commands rather than the page.
        BounceMailbox m;
        m.host = "127.0.0.1";
        m.port = dovecot.imapPort();
        m.security = "none";
        m.login = "bounces";
        m.password = "secret";
        m.address = "bounces@example.com";
        ws().setMailbox(m);
    }
    // A missing sample fails the test through the EXPECT but returns an empty string, so the test
    // goes on.
    static std::string Sample(const std::string& name) {
        std::string bytes;
        EXPECT_TRUE(ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes)) << name;
        return bytes;
    }
    // useDovecot and the tests take the IMAP port and the folder counts from this server.
    DovecotServer dovecot;
};

TEST_F(BounceWindows, TheMailboxIsSetOnTheProfileAndTheCheckSuppressesWhatBounced) {
    openShop();
    // A port that is no number is refused on the mailbox's page, and nothing is saved.
    msgBox().setNextAnswer(Answer::Ok);
    WhenModal([&](QWidget* d) {
        fillMailbox(d, "abc");
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(Child<QLabel>(d, "lbCurMode")->text(), "BOUNCE MAILBOX");
        // With the port corrected, the second OK saves, and it raises no further message.
        Child<QLineEdit>(d, "txtMailboxPort")->setText(QString::number(dovecot.imapPort()));
        Child<gui::ImageButton>(d, "lbOK")->click();
    });
    // The menu action opens the editor modally, and the callback armed above runs once it is
    // visible.
    main().findChild<QAction*>("mnProfileSettings")->trigger();
    ASSERT_EQ(shownTexts().size(), 1u);
    EXPECT_NE(shownTexts()[0].find("The bounce mailbox cannot be saved: "), std::string::npos) << shownTexts()[0];
    // Read from the file on disk, so this checks what the editor wrote and not only the workspace.
    const BounceMailbox saved = LoadMailbox(dir.file("shop_mailbox.txt"));
    EXPECT_EQ(saved.host, "127.0.0.1");
    EXPECT_EQ(saved.port, dovecot.imapPort());
    EXPECT_EQ(saved.security, "none");
    EXPECT_EQ(saved.password, "secret");
    EXPECT_EQ(saved.address, "bounces@example.com");

    // The editor shows what is stored.
    WhenModal([&](QWidget* d) {
        EXPECT_EQ(Child<QLineEdit>(d, "txtMailboxLogin")->text(), "bounces");
        EXPECT_EQ(Child<QComboBox>(d, "cbMailboxSecurity")->currentIndex(), 2);
        // Escape closes the editor without saving again.
        QTest::keyClick(d, Qt::Key_Escape);
    });
    main().findChild<QAction*>("mnProfileSettings")->trigger();

    // A report about no letter of this profile moves nobody by itself: the window offers it for
    // review, and the user's tick suppresses its address.
    dovecot.deliver(Sample("postfix-hard.eml"));
    dovecot.deliver(Sample("autoreply.eml"));
    // Answers are queued in the order they are asked: first the summary's "Review them now?", then
    // the count shown after the suppression.
    msgBox().setNextAnswer(Answer::Ok);  // review them now
    msgBox().setNextAnswer(Answer::Ok);  // the count of those suppressed
    QStringList rows;
    // The object name makes the poll wait for the review window and pass over the message boxes
    // shown before it.
    WhenModal(
        [&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Bounce reports to review");
            auto* list = Child<QTreeWidget>(w, "lvReview");
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                rows << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1);
            EXPECT_TRUE(ws().suppressed().entries().empty()) << "nothing before the user decides";
            // The guard avoids touching a missing row; the rows check after the window then fails
            // instead.
            if (list->topLevelItemCount() > 0) list->topLevelItem(0)->setCheckState(0, Qt::Checked);
            Child<QPushButton>(w, "btnSuppressTicked")->click();
            // Suppressing removes the ticked rows, so with the one row ticked the list ends empty.
            EXPECT_EQ(list->topLevelItemCount(), 0);
            // Invoking reject by name closes the review window as a cancel would.
            QMetaObject::invokeMethod(w, "reject");
        },
        "ReviewWindow");
    trigger("actSubm09");
    // shownTexts keeps every box of the test: the earlier refusal, the summary and the count.
    ASSERT_EQ(shownTexts().size(), 3u);
    EXPECT_NE(shownTexts()[1].find("Read 2 messages: 0 dead addresses, 0 soft, 0 complaints, 0 refused because of "
                                   "the sender, 0 delayed, 1 automatic replies, 1 not tied to a letter of ours.\n"
                                   "Suppressed 0 addresses."),
              std::string::npos)
        << shownTexts()[1];
    EXPECT_NE(shownTexts()[1].find("Review them now?"), std::string::npos) << shownTexts()[1];
    EXPECT_EQ(rows, QStringList{"bob@example.org | dead address"});
    EXPECT_EQ(shownTexts()[2], "Suppressed 1 address.");
    bool found = false;
    for (const SuppressedAddress& e : ws().suppressed().entries())
        if (e.address == "bob@example.org") {
            found = true;
            // The reason keeps the status code from the report and marks that the user confirmed
            // it.
            EXPECT_NE(e.reason.find("5.1.1"), std::string::npos) << e.reason;
            EXPECT_NE(e.reason.find("(confirmed by you)"), std::string::npos) << e.reason;
        }
    EXPECT_TRUE(found);
    EXPECT_NE(dir.read("shop_suppress.txt").find("bob@example.org"), std::string::npos);
    // Both messages left INBOX for "Handled bounces", including the one only offered for review.
    EXPECT_EQ(dovecot.count("INBOX"), 0u);
    EXPECT_EQ(dovecot.count("Handled bounces"), 2u);
    EXPECT_FALSE(program->windows().bounceCheck->isVisible());
}

TEST_F(BounceWindows, CancelWhileReadingChangesNothing) {
    openShop();
    useDovecot();
    // Four hundred copies make the reading last long enough to cancel while the job runs.
    for (int i = 0; i < 400; ++i) dovecot.deliver(Sample("postfix-hard.eml"));
    // Closing the dialog in any way while the job runs is a Cancel; it ends when the job is over.
    WhenModal([&](QWidget* d) {
        // Waits until the progress label shows reading has begun, so the cancel hits a running
        // job.
        EXPECT_TRUE(WaitUntil([&] { return Child<QLabel>(d, "lbProgress")->text().startsWith("Read "); }));
        QMetaObject::invokeMethod(d, "reject");
    });
    trigger("actSubm09");
    // A cancel shows no message box; its result goes to the status line only.
    EXPECT_TRUE(shownTexts().empty());
    EXPECT_EQ(main().findChild<QLabel*>("lblStatus")->text().contains("Bounce check cancelled: nothing was changed"),
              true)
        << main().findChild<QLabel*>("lblStatus")->text().toStdString();
    // Neither the suppression file nor the bounce file is written, and all 400 messages stay in
    // INBOX.
    EXPECT_FALSE(dir.exists("shop_suppress.txt"));
    EXPECT_FALSE(dir.exists("shop_bounces.txt"));
    EXPECT_EQ(dovecot.count("INBOX"), 400u);
}

TEST_F(BounceWindows, WithoutAMailboxBothCommandsSayWhereToSetIt) {
    openShop();
    // Answers the bounce check's message. The second answer, queued below, is for the
    // deliverability report.
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm09");
    msgBox().setNextAnswer(Answer::Ok);
    ws().message.mode = "text";
    ws().message.textBody = "Hello\r\n";
    ws().message.replyEmail = "me@example.com";
    ws().message.subject = "News";
    SmtpServerInput in;
    in.name = "Test";
    in.host = "127.0.0.1";
    in.port = "9";
    in.security = "none";
    ws().smtp.add(in, ws().environment());
    // Without a mailbox the letter is still judged on this machine (the spam filter and the
    // program's own findings), and the box says what a mailbox would add.
    bool done = false;
    // The check ends asynchronously, so the signal sets a flag that is waited for up to 60
    // seconds. The connection is dropped before the captured flag goes out of scope.
    auto c = QObject::connect(&main(), &gui::TfrmMain::deliverabilityChecked, [&] { done = true; });
    trigger("actSubm10");
    ASSERT_TRUE(WaitUntil([&] { return done; }, 60000));
    QObject::disconnect(c);
    const std::vector<std::string> texts = shownTexts();
    ASSERT_EQ(texts.size(), 2u);
    // Both boxes, from the bounce check and from the deliverability check, name the page where the
    // mailbox is set.
    for (const std::string& t : texts) EXPECT_NE(t.find("page \"Bounce mailbox\""), std::string::npos) << t;
    EXPECT_NE(texts[1].find("The letter as the first subscriber gets it:"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("SpamAssassin scores the letter"), std::string::npos) << texts[1];
    // Neither command creates the mailbox file.
    EXPECT_FALSE(dir.exists("shop_mailbox.txt"));
}

TEST_F(BounceWindows, DeliverabilityIsJudgedOnTheMessageAsItArrived) {
    openShop();
    SmtpTestServer smtp;
    SmtpServerInput in;
    in.name = "Test";
    in.host = "127.0.0.1";
    in.port = std::to_string(smtp.port());
    in.login = "user";
    in.password = "secret";
    in.security = "none";
    ws().smtp.add(in, ws().environment());
    ws().message.mode = "text";
    ws().message.textBody = "Hello <!=userName>\r\n";
    ws().message.replyEmail = "me@example.com";
    ws().message.subject = "News";
    ws().message.listUnsubscribe = false;  // the link's page is another test's
    useDovecot();

    bool done = false;
    auto c = QObject::connect(&main(), &gui::TfrmMain::deliverabilityChecked, [&] { done = true; });
    // The one answer is for the final deliverability report.
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm10");
    EXPECT_TRUE(main().sending());  // the links wait; Stop would end the wait
    ASSERT_TRUE(WaitUntil([&] { return !smtp.messages().empty(); }));
    const Delivered sent = smtp.messages().front();
    // The test letter goes only to the bounce mailbox address.
    EXPECT_EQ(sent.rcptTo, std::vector<std::string>{"bounces@example.com"});
    // The test delivers the letter to Dovecot itself, with an Authentication-Results header added
    // in front. The report's SPF line is read from that header.
    dovecot.deliver("Authentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.com\r\n" + sent.data);
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    QObject::disconnect(c);
    ASSERT_EQ(shownTexts().size(), 1u);
    const std::string text = shownTexts()[0];
    EXPECT_NE(text.find("SpamAssassin scores the letter"), std::string::npos) << text;
    for (const char* line :
         {"Problem: No DKIM signature", "OK: SPF: pass.", "Note: The message has no List-Unsubscribe header"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The sending state ends once the report is in.
    EXPECT_FALSE(main().sending());
    // The test letter that arrived is moved to "Handled bounces" after being read.
    EXPECT_EQ(dovecot.count("Handled bounces"), 1u);
}

}  // namespace
}  // namespace listora::test
