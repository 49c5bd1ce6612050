// The letter settings, the message editor and the sends, through the real windows and real SMTP
// servers on 127.0.0.1.
#include <sys/wait.h>
#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "../core/sample_pictures.h"
#include "child_process.h"
#include "core/report.h"
#include "core/segments.h"
#include "core/send/journal.h"
#include "core/send/send_session.h"
#include "core/store/post_unit.h"
#include "core/store/profile_unit.h"
#include "fake_script.h"
#include "fake_smtp.h"
#include "gui/app/list_model.h"
#include "gui/lists/reports_window.h"
#include "gui/mail/FormOutgoingSet.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/mail/formLetterSource.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/scheduled_window.h"
#include "gui/ui/FormHintArea.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/image_button.h"
#include "gui/ui/page_button.h"
#include "gui/ui/text_codec.h"
#include "gui_support.h"
#include "mail_fixture.h"
#include "smtp_test_server.h"

namespace listora::test {
namespace {

using gui::ImageButton;

using MailWindows = MailFixture;

TEST_F(MailWindows, LetterSettingsCheckInOrderAndStoreTrimmed) {
    openShop({});
    WhenModal([&](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "GENERAL MESSAGE SETTINGS");
        msgBox().setNextAnswer(Answer::Ok);
        QTest::keyClick(Child<QWidget>(d, "txtLetSubject"), Qt::Key_Return);
        Child<QLineEdit>(d, "txtLetRepEmail")->setText(" me@example.com ");
        msgBox().setNextAnswer(Answer::Ok);
        Child<ImageButton>(d, "lbOK")->click();
        EXPECT_TRUE(d->isVisible());
        Child<QLineEdit>(d, "txtLetSubject")->setText(" Hello ");
        Child<ImageButton>(d, "lbOK")->click();
    });
    EXPECT_EQ(program->windows().letterGeneral->run(), Answer::Ok);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"You have not entered a Reply e-mail address.",
                                                      "You have not entered a Subject for the message."}));
    EXPECT_EQ(ws().message.replyEmail, "me@example.com");
    EXPECT_EQ(ws().message.subject, "Hello");
    EXPECT_EQ(ws().message.replyName, "");
}

TEST_F(MailWindows, EditorInsertsTagsAtThePointRemovesThemAndUndoes) {
    openShop({});
    ws().message.textBody = "Dear ,\r\nbye";
    WhenModal([&](QWidget* d) {
        auto* editor = static_cast<gui::TfrmLetterSource*>(d);
        auto* text = Child<QPlainTextEdit>(d, "txtLetTextBody");
        EXPECT_EQ(text->toPlainText(), "Dear ,\nbye");
        EXPECT_EQ(Child<QLabel>(d, "panInfo")->text(), "Text message");
        QTextCursor cursor = text->textCursor();
        cursor.setPosition(5);
        text->setTextCursor(cursor);
        QTest::keyClick(text, Qt::Key_Shift);  // a key release records the point
        EXPECT_EQ(editor->insertionPoint(), 5u);
        for (int i = 0; i < 2; ++i) {
            WhenModal([](QWidget* tags) {
                auto* list = Child<QTreeWidget>(tags, "lvReplyTags_List");
                ASSERT_EQ(list->topLevelItemCount(), 3);
                EXPECT_EQ(list->topLevelItem(1)->text(0), "<!=userName>");
                EXPECT_EQ(list->topLevelItem(1)->text(1), "Name");
                list->setCurrentItem(list->topLevelItem(1));
                QTest::keyClick(list, Qt::Key_Return);
            });
            editor->addTag();
        }
        EXPECT_EQ(text->toPlainText(), "Dear <!=userName><!=userName>,\nbye");
        // Typing goes on after what was inserted.
        EXPECT_EQ(text->textCursor().position(), 29);
        WhenModal([](QWidget* tags) {
            auto* list = Child<QTreeWidget>(tags, "lvReplyTags_List");
            list->setCurrentItem(list->topLevelItem(1));
            Child<ImageButton>(tags, "lbOK")->click();
        });
        editor->removeTag();
        EXPECT_EQ(text->toPlainText(), "Dear ,\nbye");
        EXPECT_EQ(text->textCursor().position(), 5);  // where it was, less what was removed before it
        editor->undo();
        EXPECT_EQ(text->toPlainText(), "Dear <!=userName><!=userName>,\nbye");
        EXPECT_EQ(text->textCursor().position(), 29);
        editor->addUnsubscribeOption();
        EXPECT_TRUE(text->toPlainText().contains("This message is not spam.\nIf you do not wish"));
        EXPECT_TRUE(text->toPlainText().contains(
            "127.0.0.1:1/listora.php?step=unsubscribe&account=admin&profile=shop&token=<!=unsubscribeToken>"));
        // The summary over OK.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(Child<QWidget>(d, "lbOK"), &enter);
        EXPECT_TRUE(program->windows().hintArea->isVisible());
        EXPECT_TRUE(program->windows().hintArea->note().startsWith("Subject : n/a"));
        Child<ImageButton>(d, "lbOK")->click();
    });
    EXPECT_FALSE(Child<QLabel>(&main(), "imgMessage")->isVisible());
    trigger("actSubm04");
    EXPECT_EQ(ws().message.mode, "text");
    // The block went in at the cursor, after the tags; stored with CR LF line ends.
    EXPECT_EQ(ws().message.textBody.rfind("Dear <!=userName><!=userName>This message is not spam.\r\n", 0), 0u)
        << ws().message.textBody;
    EXPECT_NE(ws().message.textBody.find("&token=<!=unsubscribeToken>,\r\nbye"), std::string::npos);
    EXPECT_TRUE(Child<QLabel>(&main(), "imgMessage")->isVisible());
}

TEST_F(MailWindows, HtmlModeShowsTheChosenFileAndImportedListHidesTags) {
    openShop({});
    dir.write("page.html", "<html><body><h1>Big news</h1></body></html>");
    WhenModal([&](QWidget* d) {
        auto* editor = static_cast<gui::TfrmLetterSource*>(d);
        EXPECT_FALSE(d->findChild<QMenu*>("mnTags")->menuAction()->isVisible());
        EXPECT_FALSE(Child<QWidget>(d, "lblBtn_06")->isVisible());
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        EXPECT_TRUE(editor->htmlMode());
        EXPECT_EQ(editor->htmlShown(), "");
        gui::SetNextFileName(QString::fromStdString(dir.file("page.html")));
        editor->importFile();
        EXPECT_EQ(editor->htmlShown().toStdString(), dir.file("page.html"));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    trigger("actImport03");
    // Cancelled: the picked page stays, the mode does not change.
    EXPECT_EQ(ws().message.htmlPath, dir.file("page.html"));
    EXPECT_EQ(ws().message.mode, "");
}

// An HTML page shows its tags where they stand, says when it lacks the unsubscribe link, and
// offers the tags and the link to paste into it.
TEST_F(MailWindows, HtmlModeShowsTagsAndOffersTheUnsubscribeLink) {
    openShop(SubscriberLine("ann@example.com", "Ann", "old") + "\r\n");
    dir.write("logo.png", SamplePng());
    dir.write("page.html", "<html><body><img src=\"logo.png\" alt=\"Logo\"><p>Hello <!=userName>!</p></body></html>");
    letter("");
    ws().message.mode = "html";
    ws().message.htmlPath = dir.file("page.html");
    WhenModal([&](QWidget* d) {
        auto* editor = static_cast<gui::TfrmLetterSource*>(d);
        // The letter as the first subscriber gets it: the name filled in, the picture inside it.
        EXPECT_TRUE(editor->previewIsBuilt());
        EXPECT_TRUE(editor->previewText().contains("Hello Ann!")) << editor->previewText().toStdString();
        EXPECT_TRUE(editor->previewText().contains("src=\"data:image/png;base64,"))
            << editor->previewText().toStdString();
        EXPECT_EQ(Child<QLabel>(d, "lblHtmlText")->text(), "made from the page");
        // Unticked: the page with its tags where they stand.
        Child<QCheckBox>(d, "cbBuiltPreview")->setChecked(false);
        EXPECT_FALSE(editor->previewIsBuilt());
        EXPECT_TRUE(editor->previewText().contains("Hello &lt;!=userName&gt;!")) << editor->previewText().toStdString();
        EXPECT_EQ(Child<QLabel>(d, "panInfo")->text(), "HTML message: no unsubscribe link");
        EXPECT_TRUE(Child<QWidget>(d, "lblBtn_06")->isVisible());  // Add a tag
        EXPECT_TRUE(d->findChild<QMenu*>("mnTags")->menuAction()->isVisible());
        EXPECT_FALSE(d->findChild<QAction*>("mnRemoveTag")->isVisible());
        msgBox().clearShown();
        msgBox().setNextAnswer(Answer::Ok);
        d->findChild<QAction*>("mnAddUnsubscribe")->trigger();
        EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("<a href=\"<!=unsubscribeUrl>\">"))
            << QGuiApplication::clipboard()->text().toStdString();
        ASSERT_EQ(msgBox().shown().size(), 1u);
        EXPECT_TRUE(msgBox().shown()[0].text.startsWith("The unsubscribe link is copied. Paste it into the HTML page"));
        EXPECT_EQ(Child<QLabel>(d, "panInfo")->text(), "HTML message: no unsubscribe link");  // not mended yet
        // The page with the link pasted in.
        dir.write("page.html", "<p>Hello <!=userName>!</p>" + gui::ToBytes(QGuiApplication::clipboard()->text()));
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        EXPECT_EQ(Child<QLabel>(d, "panInfo")->text(), "HTML message");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    trigger("actSubm04");
}

// Text or HTML is a choice of what to send: switching keeps what was typed, and OK keeps it too.
TEST_F(MailWindows, SwitchingBetweenTextAndHtmlKeepsWhatWasTyped) {
    openShop({});
    ws().message.mode = "text";
    ws().message.textBody = "Saved\r\n";
    WhenModal([&](QWidget* d) {
        auto* text = Child<QPlainTextEdit>(d, "txtLetTextBody");
        EXPECT_EQ(text->toPlainText(), "Saved\n");
        text->setPlainText("Typed\nnot saved yet");
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();  // HTML
        Child<gui::PageButton>(d, "lblBtn_01")->clicked();  // and back
        EXPECT_EQ(text->toPlainText(), "Typed\nnot saved yet");
        Child<gui::PageButton>(d, "lblBtn_02")->clicked();
        Child<ImageButton>(d, "lbOK")->click();
    });
    trigger("actSubm04");
    EXPECT_EQ(ws().message.mode, "html");
    EXPECT_EQ(ws().message.textBody, "Typed\r\nnot saved yet");
}

// The letter and its settings outlive the program: written at the editor's OK, there at the next
// start, and the exit asks nothing.
TEST_F(MailWindows, ThePreparedLetterIsThereAfterARestart) {
    openShop({});
    WhenModal([&](QWidget* d) {
        Child<QPlainTextEdit>(d, "txtLetTextBody")->setPlainText("Dear <!=userName>");
        Child<ImageButton>(d, "lbOK")->click();
    });
    trigger("actSubm04");
    EXPECT_TRUE(dir.exists("letter.txt"));
    ws().message.subject = "Kept";
    msgBox().clearShown();
    main().close();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(msgBox().shown().empty());
    program.reset();
    closed = false;
    startProgram();
    EXPECT_EQ(ws().message.mode, "text");
    EXPECT_EQ(ws().message.textBody, "Dear <!=userName>");
    EXPECT_EQ(ws().message.subject, "Kept");
    EXPECT_TRUE(Child<QLabel>(&main(), "imgMessage")->isVisible());
}

// A test letter that cannot go says why in its box, with what to do: not only "an error".
TEST_F(MailWindows, AFailedTestLetterSaysWhyInItsBox) {
    openShop(SubscriberLine("ann@example.com", "Ann", "old") + "\r\n");
    FakeSmtp plain;  // offers no STARTTLS, and the server has a login
    addServer(plain.port(), "user", "secret", "0", "starttls-if-offered");  // the default security
    letter("Hello\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm08");
    ASSERT_FALSE(shownTexts().empty());
    const std::string text = shownTexts().back();
    EXPECT_EQ(text.rfind("There was an error sending the message. Please try again.\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("does not offer STARTTLS"), std::string::npos) << text;
    EXPECT_NE(text.find("\"none\""), std::string::npos) << text;
    EXPECT_EQ(plain.messagesTaken(), 0);
}

TEST_F(MailWindows, TestMessageGoesThroughTheRealServerPersonalised) {
    openShop(SubscriberLine("ann@example.com", "Ann", "old") + "\r\n");
    SmtpTestServer server;
    addServer(server.port());
    letter("Hello <!=userName>!\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm08");
    EXPECT_EQ(shownTexts(), std::vector<std::string>{"The message has been sent successfully."});
    EXPECT_EQ(ws().message.testEmail, "me@example.com");  // the reply address stands in, and stays
    const auto messages = server.messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rcptTo, std::vector<std::string>{"me@example.com"});
    EXPECT_NE(messages[0].body().find("Hello Ann!"), std::string::npos);
    EXPECT_FALSE(main().findChild<QWidget*>("panProgress")->isVisible());
}

TEST_F(MailWindows, RealSendWithAFailureOffersTheLog) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n" + SubscriberLine("c@example.com", "C", "old") + "\r\n");
    FakeSmtpOptions options;
    options.refuseRcpt = {"b@example.com"};
    FakeSmtp server(options);
    addServer(server.port(), "", "");
    letter("Hi <!=userName>\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm05");
    EXPECT_EQ(shownTexts().back(), "You have not chosen any records to which the message should be sent.");
    trigger("actSelect01");
    msgBox().clearShown();
    bool logShown = false;
    WhenModal([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), "TfrmLogFile");
        auto* list = Child<QListWidget>(w, "lvLogList");
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text().section('\n', 0, 0), "b@example.com");
        EXPECT_TRUE(list->item(0)->text().contains("refused 550 5.1.1")) << list->item(0)->text().toStdString();
        EXPECT_FALSE(Child<QPushButton>(w, "btnRetryFailed")->isVisible());  // nothing refused for now
        logShown = true;
        QTest::keyClick(w, Qt::Key_Return);
    });
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm05");
    EXPECT_TRUE(logShown);
    ASSERT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(msgBox().shown()[0].kind, "question");
    EXPECT_EQ(dir.read("log.txt"), "b@example.com\r\n");
    EXPECT_EQ(server.messagesTaken(), 2);
    EXPECT_FALSE(main().sending());
}

// A relay that is slow to answer each letter gets no more connections than it allows, from the
// window as from the command line, and the panel says how many are open.
TEST_F(MailWindows, ASendToAThousandKeepsTheServersConnectionLimit) {
    std::string subs;
    for (int i = 0; i < 1000; ++i)
        subs += SubscriberLine("m" + std::to_string(i) + "@example.com", "M", "old") + "\r\n";
    openShop(subs);
    FakeSmtpOptions options;
    options.endDelayMs = 20;
    FakeSmtp server(options);
    SmtpServerInput in;
    in.name = "Slow";
    in.host = "127.0.0.1";
    in.port = std::to_string(server.port());
    in.security = "none";
    in.connections = "3";
    ws().smtp.add(in, ws().environment());
    letter("Hi\r\n");
    trigger("actSelect01");
    auto* connections = main().findChild<QLabel*>("lblConnections");
    ASSERT_NE(connections, nullptr);
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (connections->isVisible()) shown = connections->text();
    });
    poll.start(50);
    msgBox().setNextAnswer(Answer::Ok);
    send("actSubm05", 180000);
    poll.stop();
    EXPECT_EQ(server.messagesTaken(), 1000);
    EXPECT_LE(server.peakOpen(), 3);
    EXPECT_TRUE(shown.endsWith("of 3 connections open")) << shown.toStdString();
    const JournalContent j = ReadJournal(main().lastJournal());
    EXPECT_EQ(j.counts().sent, 1000u);
    EXPECT_EQ(j.peakConnections, 3);
}

TEST_F(MailWindows, ChecksComeInOrderWithTheirFollowUps) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n");
    // No server: the server list opens, and "smtp.vdb" is written when it closes.
    WhenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "TfrmOutgoingProfileSettings");
        QMetaObject::invokeMethod(w, "reject");
    });
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm08");
    EXPECT_EQ(shownTexts().back(), "You have not specified any SMTP server through which the message could be sent.");
    EXPECT_TRUE(dir.exists("smtp.vdb"));
    // No message: the editor opens.
    addServer(1);
    WhenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "TfrmLetterSource");
        QMetaObject::invokeMethod(w, "reject");
    });
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm08");
    EXPECT_EQ(shownTexts().back(), "You have not prepared any text for the message to be sent.");
    // No reply address: the letter settings open.
    ws().message.mode = "text";
    WhenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "TfrmLetterGeneral");
        QMetaObject::invokeMethod(w, "reject");
    });
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm08");
    EXPECT_EQ(shownTexts().back(), "You have not entered a Reply e-mail address.");
}

TEST_F(MailWindows, ImportedListSendSaysItsCountsInTheStatusLine) {
    openShop({});
    SmtpTestServer server;
    addServer(server.port());
    letter("Plain\r\n");
    dir.write("list.txt", "x@example.com\r\ny@example.com\r\n");
    gui::SetNextFileName(QString::fromStdString(dir.file("list.txt")));
    main().findChild<QAction*>("mnImportList")->trigger();
    trigger("actSelect01");
    EXPECT_EQ(Child<QLabel>(&main(), "lblStatus")->text(), "2 rows, 2 ticked");
    msgBox().setNextAnswer(Answer::Ok);
    send("actImport05");
    // No bare number: one box, and the accounting under the table.
    ASSERT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(shownTexts().back(), "The message has been sent successfully.");
    EXPECT_TRUE(Child<QLabel>(&main(), "lblStatus")->text().endsWith("Send: Sent 2 of 2."))
        << Child<QLabel>(&main(), "lblStatus")->text().toStdString();
    EXPECT_EQ(server.messages(2).size(), 2u);
    EXPECT_EQ(dir.read("log.txt"), "");
    // However narrow the window, the accounting takes two lines at most; the whole is its tooltip.
    auto* status = Child<QLabel>(&main(), "lblStatus");
    main().resize(320, main().height());
    QApplication::processEvents();
    EXPECT_LE(status->height(), 2 * status->fontMetrics().lineSpacing() + 4);
    EXPECT_TRUE(
        status->toolTip().endsWith("Send: Sent 2, refused 0 (0 for now), not one address 0, skipped 0, unknown 0, "
                                   "not tried 0 of 2."))
        << status->toolTip().toStdString();
}

// Key events alone, each to whatever has the keyboard focus, as a person at the keyboard sends
// them. The offscreen platform has no window manager: the topmost window (a modal dialog, else the
// main window) is made the active one first, as a window manager would.
QWidget* KeyboardTarget() {
    QWidget* top = QApplication::activeModalWidget();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!top && w->isVisible() && w->inherits("QMainWindow")) top = w;
    if (top && QApplication::activeWindow() != top) {
        QApplication::setActiveWindow(top);
        // Offscreen windows may never report active; the focus below is what counts.
        [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(top);
    }
    // A focus left behind a modal window (not moved yet on a busy machine) would take keys the
    // modal window is there for.
    QWidget* focus = QApplication::focusWidget();
    if (focus && top && focus != top && !top->isAncestorOf(focus)) focus = nullptr;
    return focus ? focus : top;
}
void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(KeyboardTarget(), static_cast<Qt::Key>(key), modifiers);
}
void TypeKeys(const QString& text) {
    QTest::keyClicks(KeyboardTarget(), text);
}

TEST_F(MailWindows, AWholeRoundByKeyboardAlone) {
    FakeScript script("admin", "secret", "shop");
    for (const char* name : {"ann", "bob"}) {
        RPostUnit r;
        r.ID = std::string("id-") + name;
        r.email = std::string(name) + "@example.com";
        r.name = name;
        script.addSubscriber(PostUnitToText(r));
    }
    RProfileUnit record;
    record.login = "admin";
    record.password = "secret";
    record.scriptURL = script.url();
    dir.write("profiles.txt", ProfileLine("shop", record) + "\r\n");
    dir.write("generalset.txt", "profile=shop\r\n");  // the start dialog comes, the last used chosen
    // Start: Enter opens the last used profile.
    startProgram([](QWidget* start) { QTest::keyClick(start, Qt::Key_Return); });
    ASSERT_TRUE(ws().profileOpen());
    FakeSmtpOptions options;
    options.refuseRcpt = {"bob@example.com"};
    FakeSmtp server(options);
    addServer(server.port(), "", "");
    ws().message.replyEmail = "me@example.com";
    ws().message.subject = "News";

    // Check: F5.
    bool checked = false;
    auto c = QObject::connect(main().action("actSubm01"), &QAction::triggered, [&] { checked = true; });
    Press(Qt::Key_F5);
    QObject::disconnect(c);
    EXPECT_TRUE(checked);
    ASSERT_EQ(ws().subscribers.size(), 2u) << Child<QLabel>(&main(), "lblStatus")->text().toStdString();

    // Prepare the message: Ctrl+M, type, Ctrl+Enter.
    WhenModal([](QWidget* editor) {
        EXPECT_EQ(editor->objectName(), "TfrmLetterSource");
        TypeKeys("Hello <!=userName>");
        Press(Qt::Key_Return, Qt::ControlModifier);
    });
    Press(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(ws().message.textBody, "Hello <!=userName>");

    // The test message: Ctrl+T, and Enter on the box that says it went.
    auto sent = [&](int key, Qt::KeyboardModifiers modifiers) {
        bool done = false;
        auto finished = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { done = true; });
        Press(key, modifiers);
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        QObject::disconnect(finished);
    };
    WhenModal([](QWidget* box) {
        EXPECT_EQ(box->objectName(), "TformMsgBox");
        Press(Qt::Key_Return);
    });
    sent(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(server.messagesTaken(), 1);

    // Tick all and send: one refused; Enter opens the log, Escape closes it.
    Press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(main().checkedRows().size(), 2u);
    bool logSeen = false;
    // Enter on "Send to 2 people?" and on the offer of the log; Escape closes the log. Each window
    // is answered as it comes up, however long the send takes.
    QTimer keys;
    keys.setInterval(10);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (modal->objectName() == "TfrmLogFile") {
            logSeen = true;
            Press(Qt::Key_Escape);
        } else if (modal->objectName() == "TformMsgBox") {
            Press(Qt::Key_Return);
        }
    });
    keys.start();
    sent(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    keys.stop();
    EXPECT_TRUE(logSeen);
    const std::vector<std::string> texts = shownTexts();
    // The letter typed has no unsubscribe link: the question says so.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("Send to 2 people?\n\nWarning: the letter has no unsubscribe link", 0) == 0;
    }));
    EXPECT_EQ(server.messagesTaken(), 2);

    // Quit: Escape.
    Press(Qt::Key_Escape);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

TEST_F(MailWindows, StopEndsTheSendAfterTheMessagesUnderWay) {
    std::string subs;
    for (int i = 0; i < 6; ++i) subs += SubscriberLine("s" + std::to_string(i) + "@example.com", "S", "old") + "\r\n";
    openShop(subs);
    FakeSmtp server;
    server.holdMessage(2);  // Stop comes while the second letter waits for its reply
    addServer(server.port());
    letter("Hi\r\n");
    trigger("actSelect01");
    auto* stop = main().findChild<QWidget*>("btnStop");
    const bool sendEnabledBefore = main().action("actSubm05")->isEnabled();
    msgBox().setNextAnswer(Answer::Ok);
    msgBox().setNextAnswer(Answer::Ok);
    send(
        "actSubm05", 60000, [&] { return server.holding(); },
        [&] {
            EXPECT_TRUE(main().sending());
            EXPECT_TRUE(stop->isVisible());
            EXPECT_FALSE(main().findChild<QWidget*>("WorkPanel")->isEnabled());
            // Every link is disabled alike: none keeps its coloured picture.
            for (gui::ImageAction* a : main().findChildren<gui::ImageAction*>())
                EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
            QTest::mouseClick(stop, Qt::LeftButton);
            server.release();
        });
    ASSERT_FALSE(msgBox().shown().empty());
    EXPECT_TRUE(msgBox().shown()[0].text.startsWith("Sending was stopped")) << msgBox().shown()[0].text.toStdString();
    EXPECT_EQ(server.messagesTaken(), 2);  // the letter under way went; none after it
    EXPECT_TRUE(main().findChild<QWidget*>("WorkPanel")->isEnabled());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(main().action("actSubm05")->isEnabled(), sendEnabledBefore);
}

TEST_F(MailWindows, ClosingDuringASendAsksNoKeepsSendingYesStopsThenCloses) {
    std::string subs;
    for (int i = 0; i < 8; ++i) subs += SubscriberLine("c" + std::to_string(i) + "@example.com", "C", "old") + "\r\n";
    openShop(subs);
    FakeSmtp server;
    server.holdMessage(2);  // both questions come while the second letter waits for its reply
    addServer(server.port());
    letter("Hi\r\n");
    trigger("actSelect01");
    trigger("actSubm05");
    ASSERT_TRUE(main().sending());
    ASSERT_TRUE(WaitUntil([&] { return server.holding(); }));
    // No: the program stays open and goes on sending.
    msgBox().setNextAnswer(Answer::Cancel);
    main().close();
    EXPECT_TRUE(main().sending());
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(closed);
    EXPECT_TRUE(msgBox().shown().back().text.startsWith("A message is being sent."))
        << msgBox().shown().back().text.toStdString();
    // Yes: the send stops after the messages under way, its journal and the log are written,
    // and the program closes, with no window left sending.
    msgBox().setNextAnswer(Answer::Ok);
    main().close();
    server.release();
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    const Lines journals = ListJournals(DataFolder(dir.path()), "shop");
    ASSERT_EQ(journals.size(), 1u);
    const JournalContent j = ReadJournal(journals[0]);
    EXPECT_EQ(j.lastEvent, JournalEvent::Stopped);
    EXPECT_EQ(j.counts().notTried, 6u);
    EXPECT_EQ(j.counts().sent, 2u);
    EXPECT_EQ(server.messagesTaken(), 2);
    EXPECT_EQ(j.counts().recipients(), 8u);
    EXPECT_TRUE(dir.exists("log.txt"));
}

// Before a send the window says how many people get the letter and who is left out; No sends
// nothing.
TEST_F(MailWindows, ASendFirstSaysHowManyPeopleGetTheLetter) {
    dir.write("shop_unsubscr.txt", "gone@example.com\r\n");
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("gone@example.com", "G", "old") +
             "\r\n" + SubscriberLine("A@example.com", "A2", "old") + "\r\n" +
             SubscriberLine("x@example.com, y@example.com", "XY", "old") + "\r\n" +
             SubscriberLine("b@example.com", "B", "old") + "\r\n");
    main().askBeforeSending(true);
    FakeSmtp fake;
    addServer(fake.port());
    letter("Hi\r\n");
    trigger("actSelect01");
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Cancel);
    trigger("actSubm05");
    ASSERT_EQ(msgBox().shown().size(), 1u);
    EXPECT_EQ(shownTexts()[0],
              "Send to 2 people (1 skipped: unsubscribed or suppressed)?\n\n"
              "1 repeated entry skipped: each address gets the letter once.\n"
              "1 entry holds not exactly one address: not sent, listed in the log.\n\n"
              "Warning: the letter has no unsubscribe link in its text (only the one-click header). Add one with "
              "\"Add unsubscribe option\" in the message editor.");
    EXPECT_FALSE(main().sending());
    EXPECT_EQ(fake.messagesTaken(), 0);
    EXPECT_TRUE(ListJournals(DataFolder(dir.path()), "shop").empty());  // nothing began
    msgBox().setNextAnswer(Answer::Ok);
    msgBox().setNextAnswer(Answer::Ok);      // the counts with those left out
    msgBox().setNextAnswer(Answer::Cancel);  // the offer of the log
    send("actSubm05");
    EXPECT_EQ(fake.messagesTaken(), 2);
}

// While the send waits to try an address again, the window says so instead of standing still.
TEST_F(MailWindows, TheSendSaysWhatItWaitsFor) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n");
    FakeSmtpOptions o;
    o.tempRcpt = {{"b@example.com", 1}};
    FakeSmtp fake(o);
    addServer(fake.port());
    main().setRetryPolicy({std::chrono::milliseconds(1500)}, std::chrono::seconds(20));
    letter("Hi <!=userName>\r\n");
    trigger("actSelect01");
    bool finished = false;
    auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { finished = true; });
    auto* label = main().findChild<QLabel*>("lblSending");
    ASSERT_NE(label, nullptr);
    QStringList shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shown.isEmpty() || shown.back() != label->text()) shown << label->text();
    });
    poll.start();
    msgBox().setNextAnswer(Answer::Ok);  // the box at the end
    trigger("actSubm05");
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    QObject::disconnect(c);
    const QString all = shown.join(" | ");
    EXPECT_TRUE(all.contains(" of 2 done")) << all.toStdString();
    EXPECT_TRUE(all.contains("Waiting 2 s to try 1 address again (451 4.7.1")) << all.toStdString();
    EXPECT_EQ(fake.messagesTaken(), 2);
}

TEST_F(MailWindows, TheLogShowsEachReasonAndRetriesThoseRefusedForNow) {
    std::string subs;
    for (const char* a : {"a@example.com", "b@example.com", "c@example.com"})
        subs += SubscriberLine(a, "N", "old") + "\r\n";
    openShop(subs);
    FakeSmtpOptions o;
    o.tempRcpt = {{"b@example.com", 1}};
    o.refuseRcpt = {"c@example.com"};
    FakeSmtp fake(o);
    addServer(fake.port());
    main().setRetryPolicy({}, std::chrono::milliseconds(0));  // no second try within the send
    letter("Hi <!=userName>\r\n");
    trigger("actSelect01");
    int finished = 0;
    auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { ++finished; });
    QStringList rows;
    bool retryOffered = false;
    msgBox().setNextAnswer(Answer::Ok);  // view the log
    // The log viewer, once it is on screen.
    gui::TfrmLogFile* viewer = program->windows().logFile;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!viewer->isVisible()) return;
        poll.stop();
        auto* list = viewer->findChild<QListWidget*>("lvLogList");
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        auto* retry = viewer->findChild<QPushButton*>("btnRetryFailed");
        retryOffered = retry->isVisible();
        msgBox().setNextAnswer(Answer::Ok);  // the retry's outcome
        retry->click();
    });
    poll.start();
    trigger("actSubm05");
    const bool both = WaitUntil([&] { return finished == 2; });
    QObject::disconnect(c);
    ASSERT_TRUE(both) << finished;
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith("b@example.com\n    refused for now 451 4.7.1")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("c@example.com\n    refused 550 5.1.1")) << rows[1].toStdString();
    EXPECT_TRUE(retryOffered);
    EXPECT_EQ(fake.messagesTaken(), 2);  // a, then b on the retry
    const JournalContent j = ReadJournal(ListJournals(DataFolder(dir.path()), "shop").back());
    EXPECT_EQ(j.counts().sent, 2u);
    EXPECT_EQ(j.counts().permanent, 1u);
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// A stopped send leaves "Resume" and "Retry the refused" in the send panel and the list's menu,
// counted as `listora-cli sends` counts the journal; the same letter sent again goes only to those
// who have not had it unless the user chooses all.
TEST_F(MailWindows, AStoppedSendIsResumedAndTheSameLetterIsNotSentTwiceUnasked) {
    std::string subs;
    for (int i = 0; i < 6; ++i) subs += SubscriberLine("s" + std::to_string(i) + "@example.com", "S", "old") + "\r\n";
    openShop(subs);
    FakeSmtpOptions o;
    o.refuseRcpt = {"s0@example.com"};  // the first, refused before the stop
    FakeSmtp fake(o);
    addServer(fake.port(), "user", "secret", "3");
    letter("Hi <!=userName>\r\n");
    trigger("actSelect01");
    auto rcpts = [&](const std::string& address) {
        int n = 0;
        for (const std::string& c : fake.commands()) n += c.rfind("RCPT TO:<" + address + ">", 0) == 0;
        return n;
    };
    auto* resume = Child<QPushButton>(&main(), "btnResume");
    auto* retry = Child<QPushButton>(&main(), "btnRetryRefused");
    auto* panel = Child<QWidget>(&main(), "panLastSend");
    EXPECT_FALSE(panel->isVisible());  // no send yet

    fake.holdMessage(2);                     // Stop comes while s2's letter waits for its reply (s0 is refused at RCPT)
    msgBox().setNextAnswer(Answer::Ok);      // stopped
    msgBox().setNextAnswer(Answer::Cancel);  // the log
    send(
        "actSubm05", 60000, [&] { return fake.holding(); },
        [&] {
            main().stopSending();
            fake.release();
        });
    const std::string journal = main().lastJournal();
    Counts c = ReadJournal(journal).counts();
    ASSERT_EQ(c.notTried, 3u);
    ASSERT_EQ(c.sent, 2u);
    const std::string summary = c.summary();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(resume->text().toStdString(), "Resume (" + std::to_string(c.notTried) + " not tried)");
    auto* lastSend = Child<QLabel>(&main(), "lblLastSend");
    EXPECT_TRUE(lastSend->toolTip().toStdString().find(summary) != std::string::npos)
        << lastSend->toolTip().toStdString();
    // "Why not all?": each recipient that did not get the letter, with what its server said.
    QStringList reasons;
    WhenModal([&](QWidget* w) {
        auto* list = Child<QListWidget>(w, "lvLogList");
        for (int i = 0; i < list->count(); ++i) reasons << list->item(i)->text();
        QMetaObject::invokeMethod(w, "accept");
    });
    emit lastSend->linkActivated("why");
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].startsWith("s0@example.com\n    refused 550")) << reasons[0].toStdString();
    EXPECT_TRUE(Child<QLabel>(&main(), "lblStatus")->toolTip().toStdString().find("Send: " + summary) !=
                std::string::npos);
    EXPECT_TRUE(Child<QLabel>(&main(), "lblStatus")->text().toStdString().find("Send: " + c.brief()) !=
                std::string::npos);
    EXPECT_TRUE(Child<QAction>(&main(), "mnResume")->isVisible());

    // Resume: the rest, each once (no box: nothing failed in this run, and the send as a whole
    // did not all arrive).
    bool done = false;
    auto conn = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { done = true; });
    resume->click();
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    QObject::disconnect(conn);
    c = ReadJournal(journal).counts();
    EXPECT_EQ(c.notTried, 0u);
    EXPECT_EQ(c.sent, 5u);
    EXPECT_EQ(c.permanent, 1u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rcpts("s" + std::to_string(i) + "@example.com"), 1) << i;
    EXPECT_FALSE(resume->isVisible());
    // Refused for good: no button that would mail a dead address again; the menu offers it, asking.
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(Child<QAction>(&main(), "mnRetryForGood")->text(), "Retry those refused for good too (1)...");
    EXPECT_TRUE(Child<QAction>(&main(), "mnRetryForGood")->isVisible());

    // The same letter again: by default only s0, who never had it.
    QString question;
    WhenModal([&](QWidget* w) {
        question = Child<QLabel>(w, "lblRepeated")->text();
        EXPECT_TRUE(Child<QRadioButton>(w, "rbOnlyNew")->isChecked());
        // Wide enough for its whole title beside the title bar's buttons.
        EXPECT_GT(w->width(), w->fontMetrics().horizontalAdvance(w->windowTitle()) + 100);
        QTest::keyClick(w, Qt::Key_Return);
    });
    msgBox().setNextAnswer(Answer::Cancel);  // the log
    send("actSubm05");
    EXPECT_TRUE(question.startsWith("5 of the 6 people this letter would go to already had it"))
        << question.toStdString();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rcpts("s" + std::to_string(i) + "@example.com"), i == 0 ? 2 : 1) << i;

    // All again, when the user chooses it.
    WhenModal([&](QWidget* w) {
        Child<QRadioButton>(w, "rbAllAgain")->click();
        QTest::keyClick(w, Qt::Key_Return);
    });
    msgBox().setNextAnswer(Answer::Cancel);  // the log
    send("actSubm05");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rcpts("s" + std::to_string(i) + "@example.com"), i == 0 ? 3 : 2) << i;
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// Stopped while it waits to try an address again: said as a stop, journaled as one, and the
// address refused for now is offered to try again, which sends it.
TEST_F(MailWindows, AStopDuringTheRetryWaitIsAStopAndTheRefusedCanBeTriedAgain) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n");
    FakeSmtpOptions o;
    o.tempRcpt = {{"b@example.com", 1}};
    FakeSmtp fake(o);
    addServer(fake.port());
    main().setRetryPolicy({std::chrono::seconds(20)}, std::chrono::seconds(60));
    letter("Hi <!=userName>\r\n");
    trigger("actSelect01");
    auto* label = Child<QLabel>(&main(), "lblSending");
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (label->text().startsWith("Waiting")) {
            poll.stop();
            main().stopSending();
        }
    });
    poll.start();
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Ok);      // stopped
    msgBox().setNextAnswer(Answer::Cancel);  // the log
    send("actSubm05", 15000);
    ASSERT_FALSE(shownTexts().empty());
    EXPECT_EQ(shownTexts()[0].rfind("Sending was stopped.", 0), 0u) << shownTexts()[0];
    EXPECT_EQ(ReadJournal(main().lastJournal()).lastEvent, JournalEvent::Stopped);
    auto* retry = Child<QPushButton>(&main(), "btnRetryRefused");
    ASSERT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), "Retry the refused (1)");
    bool done = false;
    auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { done = true; });
    msgBox().setNextAnswer(Answer::Ok);  // sent successfully: the whole send arrived
    retry->click();
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    QObject::disconnect(c);
    EXPECT_EQ(fake.messagesTaken(), 2);
    EXPECT_EQ(shownTexts().back(), "The message has been sent successfully.");
    EXPECT_FALSE(Child<QWidget>(&main(), "panLastSend")->isVisible());
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// The reports window: the send's letters as bars, the weeks as columns, the values on hover, the
// charts kept as a PNG.
TEST_F(MailWindows, TheReportsWindowChartsTheSendsAndTheWeeks) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n");
    FakeSmtpOptions o;
    o.refuseRcpt = {"b@example.com"};
    FakeSmtp fake(o);
    addServer(fake.port());
    letter("Hi <!=userName>\r\n");
    trigger("actSelect01");
    msgBox().setNextAnswer(Answer::Cancel);  // the log
    send("actSubm05");
    bool shown = false;
    WhenModal([&](QWidget* w) {
        auto* reports = static_cast<gui::ReportsWindow*>(w);
        shown = true;
        EXPECT_EQ(Child<QLabel>(w, "lblReportSummary")->text(), "Profile shop: 2 subscribers, 0 suppressed, 1 sends");
        ASSERT_EQ(reports->report().sends.size(), 1u);
        EXPECT_EQ(reports->report().sends[0].sent, 1u);
        EXPECT_EQ(reports->report().sends[0].refused, 1u);
        auto* sends = Child<QChartView>(w, "chartSends");
        ASSERT_NE(sends->chart(), nullptr);
        auto* bars = qobject_cast<QHorizontalStackedBarSeries*>(sends->chart()->series().value(0));
        ASSERT_NE(bars, nullptr);
        emit bars->barSets()[0]->hovered(true, 0);
        EXPECT_TRUE(Child<QLabel>(w, "lblReportHover")
                        ->text()
                        .contains("\"News\": sent 1 of 2, refused 1, unknown 0, not tried 0; bounces 0 hard"))
            << Child<QLabel>(w, "lblReportHover")->text().toStdString();
        EXPECT_TRUE(reports->savePng(QString::fromStdString(dir.file("report.png"))));
        QMetaObject::invokeMethod(w, "reject");
    });
    main().findChild<QAction*>("mnReports")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(dir.read("report.png").substr(1, 3), "PNG");
}

// Texts as gtest prints them readably.
std::vector<std::string> Std(const QStringList& texts) {
    std::vector<std::string> out;
    for (const QString& t : texts) out.push_back(t.toStdString());
    return out;
}

// Every tick of a value axis, as drawn.
std::vector<double> Ticks(const QValueAxis* axis) {
    std::vector<double> ticks;
    if (axis->tickType() == QValueAxis::TicksDynamic) {
        const double first = axis->tickAnchor() + std::ceil((axis->min() - axis->tickAnchor()) / axis->tickInterval()) *
                                                      axis->tickInterval();
        for (double t = first; t <= axis->max() + 1e-9; t += axis->tickInterval()) ticks.push_back(t);
    } else {
        for (int i = 0; i < axis->tickCount(); ++i)
            ticks.push_back(axis->min() + (axis->max() - axis->min()) * i / (axis->tickCount() - 1));
    }
    return ticks;
}

// The scales of a chart: each shown value axis has a title and whole numbers at its ticks (the
// labels print whole numbers, so a tick between two would be misread); the highest reaches `most`.
void ExpectWholeScales(QChartView* view, double most) {
    int shown = 0;
    double highest = 0;
    for (QAbstractAxis* a : view->chart()->axes()) {
        auto* axis = qobject_cast<QValueAxis*>(a);
        if (!axis || !axis->isVisible()) continue;
        ++shown;
        EXPECT_FALSE(axis->titleText().isEmpty());
        EXPECT_TRUE(axis->labelsVisible());
        highest = std::max(highest, axis->max());
        const std::vector<double> ticks = Ticks(axis);
        EXPECT_GE(ticks.size(), 3u) << axis->titleText().toStdString();
        for (const double t : ticks) EXPECT_EQ(t, std::round(t)) << axis->titleText().toStdString();
    }
    EXPECT_GE(shown, 1);
    EXPECT_GE(highest, most);
}

// Three sends of one letter with a tag in its subject, two of them in the same minute: a bar
// each, named by its time and its subject as written; its numbers in the bars, on hover and in
// the table; scales in whole numbers; "Save as PNG..." asks under its own title.
TEST_F(MailWindows, TheReportsWindowShowsEachSendOfOneLetterApart) {
    // A zone other than UTC, so that a send's time shown shifted would show.
    struct Zone {
        std::optional<std::string> saved;
        Zone() {
            if (const char* tz = std::getenv("TZ")) saved = tz;
            setenv("TZ", "LST-3", 1);
            tzset();
        }
        ~Zone() {
            if (saved)
                setenv("TZ", saved->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } zone;
    std::string subscribers;
    Lines recipients;
    for (int i = 0; i < 202; ++i) {
        RPostUnit r = TextToPostUnit(SubscriberLine("s" + std::to_string(i) + "@example.com", "S", "old"));
        r.date = i < 150 ? "2026/11/30/10:00:00" : "2026/12/08/10:00:00";  // two weeks
        recipients.push_back(PostUnitToText(r));
        subscribers += recipients.back() + "\r\n";
    }
    openShop(subscribers);
    auto at = [](int day, int hour, int minute, int second) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    };
    JournalLetter letter;
    letter.profileId = "shop";
    letter.message.mode = "text";
    letter.message.subject = "Hello <!=userName>, news";
    struct Made {
        TimePoint when;
        std::size_t sent, refused, unknown;  // in this order; the rest not tried
        std::size_t counts[4];               // as kSendParts: sent, refused, unknown, not tried
    };
    const Made made[] = {{at(13, 14, 5, 0), 201, 1, 0, {201, 1, 0, 0}},
                         {at(13, 14, 5, 40), 99, 0, 1, {99, 0, 1, 102}},
                         {at(14, 9, 30, 0), 201, 0, 1, {201, 0, 1, 0}}};
    for (const Made& m : made) {
        auto j = SendJournal::Create(ws().folder(), letter, recipients, m.when);
        std::size_t i = 0;
        for (; i < m.sent; ++i) j->outcome(i, {Outcome::Sent, 250, "", "", 0});
        for (const std::size_t end = i + m.refused; i < end; ++i) j->outcome(i, {Outcome::Permanent, 550, "", "", 0});
        for (const std::size_t end = i + m.unknown; i < end; ++i) j->outcome(i, {Outcome::Unknown, 0, "", "", 0});
        if (&m == &made[1]) {
            j->bounce({0, 0, "5.1.1", true, "hard", "", "k1"});
            j->bounce({1, 0, "4.2.2", false, "soft", "", "k2"});
            j->bounce({2, 0, "", true, "complaint", "", "k3"});
            j->senderRefusal("example.net", "5.7.26", 2, "DMARC");
        }
        j->event(i < recipients.size() ? JournalEvent::Stopped : JournalEvent::Finished);
    }
    const QStringList names = {"2026-12-13 14:05 \"Hello <!=userName>, news\"",
                               "2026-12-13 14:05 \"Hello <!=userName>, news\" (2)",
                               "2026-12-14 09:30 \"Hello <!=userName>, news\""};
    const QString second = names[1] +
                           ": sent 99 of 202, refused 0, unknown 1, not tried 102; bounces 1 hard, 1 soft; "
                           "complaints 1; refused for the sender 2; left within 7 days 0";
    bool shown = false;
    WhenModal([&](QWidget* w) {
        shown = true;
        EXPECT_EQ(Child<QLabel>(w, "lblReportSummary")->text(), "Profile shop: 202 subscribers, 0 suppressed, 3 sends");
        auto* view = Child<QChartView>(w, "chartSends");
        auto* bars = qobject_cast<QHorizontalStackedBarSeries*>(view->chart()->series().value(0));
        ASSERT_NE(bars, nullptr);
        // A category each, named as the axis draws it (rich text): the tag shows as written.
        QBarCategoryAxis* axis = nullptr;
        for (QAbstractAxis* a : bars->attachedAxes())
            if (auto* c = qobject_cast<QBarCategoryAxis*>(a)) axis = c;
        ASSERT_NE(axis, nullptr);
        QStringList drawn;
        for (const QString& c : axis->categories()) drawn << QTextDocumentFragment::fromHtml(c).toPlainText();
        EXPECT_EQ(Std(drawn), Std(names));
        // Each part of each bar holds that send's letters, not tried and unknown too.
        ASSERT_EQ(bars->barSets().size(), static_cast<qsizetype>(std::size(kSendParts)));
        for (std::size_t p = 0; p < std::size(kSendParts); ++p) {
            QBarSet* set = bars->barSets()[static_cast<qsizetype>(p)];
            EXPECT_EQ(set->label(), kSendParts[p].name);
            ASSERT_EQ(set->count(), 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(set->at(i), static_cast<double>(made[i].counts[p])) << kSendParts[p].name << " of send " << i;
        }
        ExpectWholeScales(view, 202);
        // Hovering any part of the second bar names the second send with all its numbers.
        auto* hover = Child<QLabel>(w, "lblReportHover");
        EXPECT_EQ(hover->textFormat(), Qt::PlainText);
        for (QBarSet* set : bars->barSets()) {
            emit set->hovered(true, 1);
            EXPECT_EQ(hover->text().toStdString(), second.toStdString()) << set->label().toStdString();
            emit set->hovered(false, 1);
            EXPECT_FALSE(hover->text().contains("sent")) << hover->text().toStdString();
        }
        // The table: newest first, every number of each send.
        auto* table = Child<QTableWidget>(w, "tblReportSends");
        ASSERT_EQ(table->rowCount(), 3);
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c) row << table->item(1, c)->text();
        EXPECT_EQ(Std(row), Std(QStringList{"2026-12-13 14:05\n\"Hello <!=userName>, news\" (2)", "202", "99", "0", "1",
                                            "102", "1", "1", "1", "2", "0"}));
        EXPECT_EQ(table->item(0, 0)->text().toStdString(), "2026-12-14 09:30\n\"Hello <!=userName>, news\"");
        ExpectWholeScales(Child<QChartView>(w, "chartWeeks"), 202);

        bool asked = false;
        WhenModal([&](QWidget* d) {
            asked = true;
            auto* dialog = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Save the report as PNG");
            EXPECT_EQ(Std(dialog->nameFilters()), std::vector<std::string>{"PNG pictures (*.png)"});
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            // The name typed as a user would, a whole path.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(dir.file("sends.png")));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Child<QPushButton>(w, "btnReportPng")->click();
        EXPECT_TRUE(asked);
        QMetaObject::invokeMethod(w, "reject");
    });
    main().findChild<QAction*>("mnReports")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(dir.read("sends.png").substr(1, 3), "PNG");
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// A send another program runs is left to it: the window's due timer passes it by, the send panel
// names the process that runs it, and Resume says so instead of sending; nobody gets two letters.
TEST_F(MailWindows, ASendAnotherProgramRunsIsLeftToIt) {
    std::string subs;
    for (int i = 0; i < 3; ++i) subs += SubscriberLine("r" + std::to_string(i) + "@example.com", "R", "old") + "\r\n";
    openShop(subs);
    FakeSmtp fake;
    addServer(fake.port());
    letter("Hi <!=userName>\r\n");
    const std::string due = ScheduleSend(ws().folder(), ws().prepareSend(SendList::Subscribers, {0, 1, 2}, {}),
                                         QDateTime::currentSecsSinceEpoch() - 5, std::chrono::system_clock::now());
    ws().writeSmtpServers();  // the other program reads the servers from the data folder
    fake.holdMessage(2);
    ChildProcess runner({LISTORA_CLI, "--data-dir", dir.path(), "--quiet", "due"}, {}, dir.file("due.err"));
    ASSERT_TRUE(fake.waitHolding()) << dir.read("due.err");
    int looks = 0;
    main().setDueCheckInterval(20);
    auto counting = QObject::connect(Child<QTimer>(&main(), "tmDueSends"), &QTimer::timeout, [&] { ++looks; });
    ASSERT_TRUE(WaitUntil([&] { return looks >= 3; }));
    QObject::disconnect(counting);
    EXPECT_FALSE(main().sending());
    const std::string process = "running in process " + std::to_string(runner.pid()) + " (started ";
    auto* resume = Child<QPushButton>(&main(), "btnResume");
    ASSERT_EQ(resume->text().toStdString(), "Resume (1 not tried)");
    EXPECT_NE(Child<QLabel>(&main(), "lblLastSend")->toolTip().toStdString().find(process), std::string::npos)
        << Child<QLabel>(&main(), "lblLastSend")->toolTip().toStdString();
    msgBox().setNextAnswer(Answer::Ok);
    resume->click();
    ASSERT_FALSE(shownTexts().empty());
    EXPECT_NE(shownTexts().back().find("cannot go on now: this send is " + process), std::string::npos)
        << shownTexts().back();
    EXPECT_FALSE(main().sending());
    fake.release();
    const int status = runner.wait(60);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fake.waitTaken(3));
    std::map<std::string, int> got;
    for (const std::string& to : fake.deliveredTo()) ++got[to];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got["r" + std::to_string(i) + "@example.com"], 1);
    EXPECT_EQ(ReadJournal(due).lastEvent, JournalEvent::Finished);
}

// A scheduled send goes while the window is open, once its time has come; the window lists the
// scheduled sends and moves or cancels one that has not started.
TEST_F(MailWindows, ScheduledSendsGoWhileTheWindowIsOpenAndCanBeMovedOrCancelled) {
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n");
    FakeSmtp fake;
    addServer(fake.port());
    letter("Hi <!=userName>\r\n");
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const std::string due = ScheduleSend(ws().folder(), ws().prepareSend(SendList::Subscribers, {0, 1}, {}), now - 5,
                                         std::chrono::system_clock::now());
    ws().message.subject = "Later";
    const std::string later = ScheduleSend(ws().folder(), ws().prepareSend(SendList::Subscribers, {0}, {}), now + 3600,
                                           std::chrono::system_clock::now());
    bool finished = false;
    auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { finished = true; });
    msgBox().setNextAnswer(Answer::Ok);  // sent successfully
    main().setDueCheckInterval(50);
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
    QObject::disconnect(c);
    EXPECT_EQ(fake.messagesTaken(), 2) << dir.read("sends/" + due.substr(due.rfind('/') + 1));
    EXPECT_EQ(ReadJournal(due).lastEvent, JournalEvent::Finished);
    // The next looks find nothing due: three more of them, each counted after the window's own.
    int looks = 0;
    auto counting = QObject::connect(Child<QTimer>(&main(), "tmDueSends"), &QTimer::timeout, [&] { ++looks; });
    ASSERT_TRUE(WaitUntil([&] { return looks >= 3; }));
    QObject::disconnect(counting);
    EXPECT_EQ(fake.messagesTaken(), 2);

    WhenModal([&](QWidget* w) {
        auto* window = static_cast<gui::ScheduledWindow*>(w);
        auto* list = Child<QTreeWidget>(w, "lvScheduled");
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(1), "ended");
        EXPECT_EQ(list->topLevelItem(1)->text(1), "waiting");
        list->setCurrentItem(list->topLevelItem(1));
        EXPECT_TRUE(window->moveSelected(now + 7200));
        list->setCurrentItem(list->topLevelItem(1));
        msgBox().setNextAnswer(Answer::Ok);
        Child<QPushButton>(w, "btnScheduleCancel")->click();
        EXPECT_EQ(list->topLevelItem(1)->text(1), "cancelled");
        QMetaObject::invokeMethod(w, "reject");
    });
    main().findChild<QAction*>("mnScheduled")->trigger();
    EXPECT_TRUE(ReadJournal(later).cancelled);
    EXPECT_EQ(ReadJournal(later).scheduledAt, now + 7200);
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// "Send to a segment": the kept segments of the profile, each sending to the subscribers it takes.
TEST_F(MailWindows, SendToASegmentReachesItsSubscribersOnly) {
    openShop(SubscriberLine("a@x.org", "A", "old") + "\r\n" + SubscriberLine("b@toronto.ca", "B", "old") + "\r\n" +
             SubscriberLine("c@toronto.ca", "C", "old") + "\r\n");
    FakeSmtp fake;
    addServer(fake.port());
    letter("Hi <!=userName>\r\n");
    std::string error;
    SaveSegments(ws().folder(), "shop", {Segment{"Toronto", false, {*ParseCondition("domain is toronto.ca", error)}}});
    auto* menu = Child<QMenu>(&main(), "mnSendToSegment");
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Toronto");
    bool done = false;
    auto c = QObject::connect(&main(), &gui::TfrmMain::sendFinished, [&] { done = true; });
    msgBox().setNextAnswer(Answer::Ok);  // sent successfully
    menu->actions()[0]->trigger();
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    QObject::disconnect(c);
    EXPECT_EQ(fake.messagesTaken(), 2);
    EXPECT_EQ(main().checkedRows(), (std::vector<std::size_t>{1, 2}));
}

}  // namespace
}  // namespace listora::test

namespace listora::test {
namespace {

// A send over two servers ticked "use in sends": the question names the pool and each share, the
// server that refuses its login is set aside and the other carries every letter, and the progress
// panel says how each fared. The server editor keeps what it does not show (VERP).
TEST_F(MailWindows, APoolSendNamesItsServersAndGoesOnWithoutTheOneThatFails) {
    dir.write("shop_unsubscr.txt", "d@example.com\r\n");  // ticked, but skipped by the send
    openShop(SubscriberLine("a@example.com", "A", "old") + "\r\n" + SubscriberLine("b@example.com", "B", "old") +
             "\r\n" + SubscriberLine("c@example.com", "C", "old") + "\r\n" +
             SubscriberLine("d@example.com", "D", "old") + "\r\n");
    FakeSmtpOptions refusing;
    refusing.refuseAuth = true;
    FakeSmtp good, bad(refusing);
    auto server = [&](const std::string& name, int port, const std::string& weight) {
        SmtpServerInput in;
        in.name = name;
        in.host = "127.0.0.1";
        in.port = std::to_string(port);
        in.login = "user";
        in.password = "secret";
        in.security = "none";
        in.useInSends = true;
        in.weight = weight;
        in.verp = name == "Good";
        ws().smtp.add(in, ws().environment());
    };
    server("Good", good.port(), "2");
    server("Bad", bad.port(), "1");

    // The editor shows the pool's settings and keeps VERP, which it does not show.
    gui::TformFormOutgoingSet editor(&main(), &msgBox());
    SmtpServerInput input = ws().smtp.inputFor(0);
    WhenModal([&](QWidget* w) {
        EXPECT_TRUE(Child<QCheckBox>(w, "cbSMTPServer_UseInSends")->isChecked());
        EXPECT_EQ(Child<QSpinBox>(w, "spSMTPServer_Weight")->value(), 2);
        EXPECT_TRUE(Child<QCheckBox>(w, "cbSMTPServer_Chunking")->isChecked());
        EXPECT_EQ(Child<QSpinBox>(w, "spSMTPServer_Window")->value(), 32);
        Child<QSpinBox>(w, "spSMTPServer_Weight")->setValue(3);
        Child<QCheckBox>(w, "cbSMTPServer_Chunking")->setChecked(false);
        EXPECT_FALSE(Child<QSpinBox>(w, "spSMTPServer_Window")->isEnabled());
        Child<QPushButton>(w, "btnOK")->click();
    });
    ASSERT_EQ(editor.run("EDIT SMTP SERVER", input), Answer::Ok);
    EXPECT_EQ(input.weight, "3");
    EXPECT_FALSE(input.chunking);
    EXPECT_TRUE(input.verp) << "a setting the dialog does not show is kept";
    ASSERT_EQ(ws().smtp.edit(0, input), "");

    letter("Hi <!=userName> <!=unsubscribeUrl>\r\n");
    trigger("actSelect01");
    main().askBeforeSending(true);
    msgBox().clearShown();
    msgBox().setNextAnswer(Answer::Ok);  // the question
    msgBox().setNextAnswer(Answer::Ok);  // the outcome
    // Mid-send, while the second letter waits for its reply: the panel counts what the question
    // said, each server's line keeps up with the count, and the panel stays under the links.
    good.holdMessage(2);
    auto* sending = Child<QLabel>(&main(), "lblSending");
    send(
        "actSubm05", 60000, [&] { return good.holding() && sending->text().startsWith("1 of 3 done"); },
        [&] {
            const QString now = Child<QLabel>(&main(), "lblRelays")->text();
            EXPECT_TRUE(now.contains("Good: 1 sent")) << now.toStdString();
            auto* panel = Child<QWidget>(&main(), "panProgress");
            EXPECT_GE(panel->geometry().top(), main().links()->bottom());
            good.release();
        });
    ASSERT_FALSE(shownTexts().empty());
    EXPECT_EQ(shownTexts()[0].rfind("Send to 3 people (1 skipped", 0), 0u) << shownTexts()[0];
    EXPECT_NE(shownTexts()[0].find("Through 2 servers: Good (weight 3, 75 %), Bad (weight 1, 25 %)."),
              std::string::npos)
        << shownTexts()[0];
    EXPECT_EQ(good.messagesTaken(), 3);
    EXPECT_EQ(bad.messagesTaken(), 0);
    const QString relays = Child<QLabel>(&main(), "lblRelays")->text();
    EXPECT_TRUE(relays.contains("Good: 3 sent")) << relays.toStdString();
    EXPECT_TRUE(relays.contains("Bad: 0 sent")) << relays.toStdString();
    EXPECT_TRUE(relays.contains("refused the login")) << relays.toStdString();
}

}  // namespace
}  // namespace listora::test
