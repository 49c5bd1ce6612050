// The SMTP server windows, the send log viewer and the list tools, driven through the real windows.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "core/store/post_unit.h"
#include "gui/app/list_model.h"
#include "gui/app/list_table.h"
#include "gui/lists/formEditRecord.h"
#include "gui/mail/FormOutgoingSet.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/formOutgoingProfileSettings.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"
#include "gui_support.h"

namespace listora::test {
namespace {

using gui::ImageButton;

// Each test starts from its own data files: a one-profile "shop" data folder, list files brought
// in through the main window's import action, and the first column of the main table read back as
// text.
class ListTools : public GuiTest {
protected:
    // Writes the three files the program reads at start, then starts it. An ASSERT in this void
    // helper returns only from the helper, so a test whose profile did not open goes on and fails
    // in its own checks.
    void openShop(const std::string& subscribers = {}) {
        dir.write("profiles.txt", ProfileFileLine("shop") + "\r\n");
        // The keyboard test writes this file without welcome=no and gets the start dialog; here
        // the profile opens with none.
        dir.write("generalset.txt", "profile=shop\r\nwelcome=no\r\n");
        dir.write("shop_subscr.txt", subscribers);
        startProgram();
        ASSERT_TRUE(ws().profileOpen());
    }
    // The import action asks for a file; SetNextFileName supplies the answer that dialog gives, so
    // the name is set before the trigger. Each call overwrites list.txt.
    void importFile(const std::string& bytes) {
        dir.write("list.txt", bytes);
        gui::SetNextFileName(QString::fromStdString(dir.file("list.txt")));
        main().findChild<QAction*>("mnImportList")->trigger();
    }
    // Column 0 of each model row, top to bottom, so comparisons see order and repeats.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int i = 0; i < main().model()->rowCount(); ++i)
            out.push_back(main().model()->index(i, 0).data().toString().toStdString());
        return out;
    }
};

TEST_F(ListTools, ImportDuplicatesSaveAndAddToSubscribers) {
    openShop(SubscriberLine("old@x.com", "Old", "old") + "\r\n");
    importFile("a@x.com\r\nb@x.com\r\na@x.com\r\nA@x.com\r\n");
    EXPECT_EQ(ws().listMode(), ListMode::Imported);
    EXPECT_TRUE(menuVisible("mnImported"));
    EXPECT_EQ(main().links()->currentName(), "panImport");
    EXPECT_EQ(rows(), (std::vector<std::string>{"a@x.com", "b@x.com", "a@x.com", "A@x.com"}));

    // The answer is queued before the action, since the box it answers comes up during trigger().
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actImport06");
    // One address, letter case aside: the message and the status line give the same count.
    EXPECT_EQ(rows(), (std::vector<std::string>{"a@x.com", "b@x.com"}));
    EXPECT_EQ(shownTexts().back(),
              "All duplicates have been removed.\n\n2 entries removed: entries holding an address that an entry "
              "above holds (letter case aside).");
    EXPECT_EQ(main().findChild<QLabel*>("lblStatus")->text().contains("Duplicates removed: 2"), true);
    msgBox().setNextAnswer(Answer::Ok);
    // Run again on the two distinct rows: nothing to remove, and a different message.
    trigger("actImport06");
    EXPECT_EQ(shownTexts().back(), "There are no duplicates: each entry holds another address.");
    EXPECT_FALSE(main().findChild<QWidget*>("panProgress")->isVisible());

    msgBox().setNextAnswer(Answer::Ok);
    trigger("actImport02");
    // With nothing ticked, saving stops at this message and asks for no file.
    EXPECT_EQ(shownTexts().back(), "You have not selected any records to save.");
    main().model()->setChecked(0, true);
    main().model()->setChecked(1, true);
    // An upper-case ".TXT" name is written as given, without a second extension.
    gui::SetNextFileName(QString::fromStdString(dir.path() + "/Saved.TXT"));
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actImport02");
    EXPECT_EQ(dir.read("Saved.TXT"), "a@x.com\r\nb@x.com\r\n");  // named as given
    EXPECT_EQ(shownTexts().back(), "The selected records have been saved in the specified file successfully.");
    // A file name without a folder writes nothing and says nothing.
    msgBox().clearShown();
    gui::SetNextFileName("emailList.txt");
    trigger("actImport02");
    EXPECT_TRUE(msgBox().shown().empty());

    main().model()->setChecked(1, false);
    trigger("actImport07");
    EXPECT_EQ(ws().listMode(), ListMode::Subscribers);
    EXPECT_TRUE(menuVisible("mnSubscribers"));
    // The existing subscriber keeps first place; the added one goes after it, and the file on disk
    // holds it too.
    EXPECT_EQ(rows(), (std::vector<std::string>{"old@x.com", "a@x.com"}));
    EXPECT_NE(dir.read("shop_subscr.txt").find("a@x.com"), std::string::npos);

    // Case variants of a subscriber's address, not deduplicated first: still one subscriber, whose
    // name a "Name <address>" entry sets.
    importFile("NEW1@x.com\r\nnew1@x.com\r\nAnn <OLD@X.COM>\r\n");
    // Ticks every imported row, as the export test relies on before saving.
    trigger("actSelect01");
    trigger("actImport07");
    EXPECT_EQ(rows(), (std::vector<std::string>{"old@x.com", "a@x.com", "NEW1@x.com"}));
    EXPECT_EQ(TextToPostUnit(ws().subscribers[0]).name, "Ann");
    EXPECT_TRUE(
        main().findChild<QLabel*>("lblStatus")->text().contains("Added: 1, already subscribed 2 (1 names updated)"));

    // Deleting imported entries.
    importFile("x@x.com\r\ny@x.com\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actImport01");
    EXPECT_EQ(shownTexts().back(), "You have not selected any records to delete.");
    main().model()->setChecked(0, true);
    // No answer is queued: a delete of ticked rows shows no box here.
    trigger("actImport01");
    EXPECT_EQ(rows(), std::vector<std::string>{"y@x.com"});
}

// "What we hold about this person..." on a subscriber's row: the same document as the command
// line's person --export, as JSON or as text by the name chosen.
TEST_F(ListTools, ThePersonsDataIsSavedFromTheContextMenu) {
    openShop(SubscriberLine("ann@x.com", "Ann", "old") + "\r\n" + SubscriberLine("bob@x.com", "Bob", "old") + "\r\n");
    // With no current row the popup is still prepared, but the person-data action stays hidden.
    ASSERT_TRUE(main().preparePopup());
    EXPECT_FALSE(main().findChild<QAction*>("popPersonData")->isVisible());  // no row focused
    // Making row 1 current targets Bob, so the saved file must hold his address and not Ann's.
    main().table()->setCurrentIndex(main().model()->index(1, 0));
    ASSERT_TRUE(main().preparePopup());
    EXPECT_TRUE(main().findChild<QAction*>("popPersonData")->isVisible());
    // A ".json" name gives the JSON document; the ".txt" name below gives the text form of the
    // same data.
    gui::SetNextFileName(QString::fromStdString(dir.path() + "/bob.json"));
    main().findChild<QAction*>("popPersonData")->trigger();
    EXPECT_NE(dir.read("bob.json").find("\"address\":\"bob@x.com\""), std::string::npos) << dir.read("bob.json");
    EXPECT_EQ(dir.read("bob.json").find("ann@"), std::string::npos);
    gui::SetNextFileName(QString::fromStdString(dir.path() + "/bob.txt"));
    main().findChild<QAction*>("popPersonData")->trigger();
    EXPECT_NE(dir.read("bob.txt").find("Subscriber record: e-mail bob@x.com, name Bob"), std::string::npos)
        << dir.read("bob.txt");
}

// A table exported from another list service: the window recognises its columns, lets a column be
// sent elsewhere, previews what would happen row by row, then imports into the subscribers.
TEST_F(ListTools, ATableFromAnotherServiceGoesThroughItsColumnsAndAPreview) {
    openShop(SubscriberLine("old@x.com", "Old", "old") + "\r\n");
    // Header and four rows: a new address, a case variant of the existing subscriber, a case
    // variant of row 2, and a line that holds no address.
    dir.write("export.csv",
              "Email Address,First Name,Last Name,Favourite,OPTIN_TIME,OPTIN_IP\r\n"
              "new@x.com,Ann,Lee,tea,2026-12-01 10:00:00,192.0.2.7\r\n"
              "OLD@x.com,Olga,Old,coffee,,\r\n"
              "NEW@X.COM,Ann,Again,,,\r\n"
              "not-an-address,Bad,,,,\r\n");
    QString preview;
    // Set before the import, which shows the dialog with exec(); the object name passes over any
    // other modal window that comes first.
    WhenModal(
        [&](QWidget* d) {
            EXPECT_EQ(Child<QComboBox>(d, "cbTarget0")->currentData().toString(), "email");
            EXPECT_EQ(Child<QComboBox>(d, "cbTarget1")->currentData().toString(), "userName");
            EXPECT_EQ(Child<QComboBox>(d, "cbTarget4")->currentData().toString(), "optInTime");
            // "Favourite" matches no known field, so its column has no target until mapped to
            // userSect2 here.
            EXPECT_EQ(Child<QComboBox>(d, "cbTarget3")->currentData().toString(), "");  // not known: not taken
            auto* favourite = Child<QComboBox>(d, "cbTarget3");
            favourite->setCurrentIndex(favourite->findData("userSect2"));
            Child<QPushButton>(d, "btnTablePreview")->click();
            preview = Child<QPlainTextEdit>(d, "txtTablePreview")->toPlainText();
            Child<QPushButton>(d, "btnTableImport")->click();
        },
        "TableImportDialog");
    gui::SetNextFileName(QString::fromStdString(dir.file("export.csv")));
    main().findChild<QAction*>("mnImportList")->trigger();
    EXPECT_TRUE(preview.startsWith("Would add 1, update 1")) << preview.toStdString();
    EXPECT_TRUE(preview.contains("line 4: repeated")) << preview.toStdString();
    EXPECT_TRUE(preview.contains("line 5: invalid")) << preview.toStdString();
    EXPECT_EQ(ws().listMode(), ListMode::Subscribers);
    EXPECT_EQ(rows(), (std::vector<std::string>{"old@x.com", "new@x.com"}));
    const RPostUnit added = TextToPostUnit(ws().subscribers[1]);
    EXPECT_EQ(added.name, "Ann Lee");
    EXPECT_EQ(added.sect2, "tea");
    // The OPTIN_TIME and OPTIN_IP columns mapped above end up in the consent file with the
    // address.
    EXPECT_NE(dir.read("shop_consent.txt").find("new@x.com\timported\t2026-12-01 10:00:00\t192.0.2.7"),
              std::string::npos)
        << dir.read("shop_consent.txt");
}

TEST_F(ListTools, ExportWithNameAndSeparator) {
    openShop(SubscriberLine("a@x.com", "Ann", "old") + "\r\n" + SubscriberLine("b@x.com", "", "old") + "\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    // No rows ticked: the export stops before its options dialog.
    trigger("actSubm07");
    EXPECT_EQ(shownTexts().back(), "You have not selected any records to save.");
    trigger("actSelect01");
    WhenModal([](QWidget* d) {
        EXPECT_TRUE(Child<QRadioButton>(d, "rbEmailOnly")->isChecked());
        EXPECT_FALSE(Child<QWidget>(d, "txtDelimiter")->isVisible());
        Child<QRadioButton>(d, "rbEmailAndName")->click();
        EXPECT_TRUE(Child<QWidget>(d, "txtDelimiter")->isVisible());
        // The box shows the separator the export will use as it changes.
        auto* delimiter = Child<QLineEdit>(d, "txtDelimiter");
        // Emptied, the box shows "=", the separator the export then uses.
        delimiter->selectAll();
        QTest::keyClick(delimiter, Qt::Key_Backspace);
        EXPECT_EQ(delimiter->text(), "=");
        delimiter->selectAll();
        // From "  ;x" the box keeps only ";".
        QTest::keyClicks(delimiter, "  ;x");
        EXPECT_EQ(delimiter->text(), ";");
        delimiter->setText(";");
        QTest::keyClick(d, Qt::Key_Escape);  // Escape goes on to the file, as OK does
    });
    gui::SetNextFileName(QString::fromStdString(dir.path() + "/export.txt"));
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm07");
    EXPECT_EQ(dir.read("export.txt"), "a@x.com;Ann\r\nb@x.com;\r\n");
}

TEST_F(ListTools, RecordEditorChangesOneFieldOnOk) {
    // userName has an empty label, so the editor lists it by its field name while E-mail takes its
    // label.
    dir.write("shopstucture.txt", "userEmail=E-mail\r\nuserName=\r\n");
    openShop(SubscriberLine("a@x.com", "Ann", "old") + "\r\n");
    msgBox().setNextAnswer(Answer::Ok);
    trigger("actSubm03");
    EXPECT_EQ(shownTexts().back(), "You have not chosen a record to edit.");
    auto* table = main().table();
    // A click on a cell of row 0 makes it the current record for the editor.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(main().model()->index(0, 1)).center());
    WhenModal([](QWidget* d) {
        auto* fields = Child<QTreeWidget>(d, "lvFields_List");
        ASSERT_EQ(fields->topLevelItemCount(), 2);
        EXPECT_EQ(fields->topLevelItem(0)->text(0), "E-mail");
        EXPECT_EQ(fields->topLevelItem(1)->text(0), "userName");
        EXPECT_EQ(fields->topLevelItem(1)->text(1), "Ann");
        // The field dialog is opened with exec() by editRow, so its handler is registered first,
        // inside the record dialog's handler.
        WhenModal([](QWidget* field) {
            EXPECT_EQ(Child<QLineEdit>(field, "txtFieldName")->text(), "userName");
            // Spaces around the value are kept: the row and the table show " Zed " unchanged.
            Child<QLineEdit>(field, "txtFieldValue")->setText(" Zed ");
            QTest::keyClick(Child<QLineEdit>(field, "txtFieldValue"), Qt::Key_Return);
        });
        static_cast<gui::TfrmEditRecord*>(d)->editRow(1);
        EXPECT_EQ(fields->topLevelItem(1)->text(1), " Zed ");
        QTest::keyClick(d, Qt::Key_Return);
    });
    trigger("actSubm03");
    EXPECT_EQ(main().model()->index(0, 1).data().toString(), " Zed ");
    // Only the name changed; the record still holds its address.
    EXPECT_NE(ws().subscribers[0].find("a@x.com"), std::string::npos);
}

TEST_F(ListTools, SmtpServerListKeepsOneDefaultAndIsWrittenOnClose) {
    openShop();
    // Each call adds one server through the editor, which addServer() shows modally, so the
    // editor's handler is queued first.
    auto addServer = [&](gui::TfrmOutgoingProfileSettings* list, const QString& name, bool makeDefault) {
        WhenModal([&, name, makeDefault](QWidget* editor) {
            EXPECT_EQ(editor->windowTitle(), "ADD NEW SMTP SERVER");
            // A new server's dialog offers port 25 and the active box ticked.
            EXPECT_EQ(Child<QLineEdit>(editor, "txtSMTPServer_Port")->text(), "25");
            EXPECT_TRUE(Child<QCheckBox>(editor, "cbSMTPServer_Active")->isChecked());
            Child<QLineEdit>(editor, "txtSMTPServer_Name")->setText(name);
            // The empty port is later saved as 25, as the checks after the window closes show.
            Child<QLineEdit>(editor, "txtSMTPServer_Port")->setText("");
            Child<QCheckBox>(editor, "cbSMTPServer_Active")->setChecked(makeDefault);
            // No host: refused. Then no login and no password: asked once, and "No" keeps it open.
            msgBox().setNextAnswer(Answer::Ok);
            // With no host the save is refused with a message, answered Ok, and the editor stays
            // open.
            Child<QPushButton>(editor, "btnOK")->click();
            EXPECT_TRUE(editor->isVisible());
            Child<QLineEdit>(editor, "txtSMTPServer_Host")->setText(" mail.example.com ");
            // A port that is no number: said before the questions, and the dialog keeps what was typed.
            Child<QLineEdit>(editor, "txtSMTPServer_Port")->setText("80x");
            msgBox().clearShown();
            msgBox().setNextAnswer(Answer::Ok);
            Child<QPushButton>(editor, "btnOK")->click();
            EXPECT_TRUE(editor->isVisible());
            // Only the port error is shown: it comes before the login and password question.
            ASSERT_EQ(msgBox().shown().size(), 1u);
            EXPECT_TRUE(msgBox().shown()[0].text.startsWith("The server cannot be saved: "))
                << msgBox().shown()[0].text.toStdString();
            EXPECT_EQ(Child<QLineEdit>(editor, "txtSMTPServer_Host")->text(), " mail.example.com ");
            Child<QLineEdit>(editor, "txtSMTPServer_Port")->setText("");
            // Cancel on the login question keeps the editor open for the missing fields.
            msgBox().setNextAnswer(Answer::Cancel);
            Child<QPushButton>(editor, "btnOK")->click();
            EXPECT_TRUE(editor->isVisible());
            msgBox().setNextAnswer(Answer::Ok);
            // Return in the name box acts as OK; this time Ok answers the question and the server
            // is stored.
            QTest::keyClick(Child<QWidget>(editor, "txtSMTPServer_Name"), Qt::Key_Return);
        });
        list->addServer();
    };
    WhenModal([&](QWidget* w) {
        auto* list = static_cast<gui::TfrmOutgoingProfileSettings*>(w);
        EXPECT_FALSE(w->findChild<QAction*>("mnuEditSMTPServer")->isVisible());
        // Unticked, the first server still becomes the default.
        addServer(list, " My \"mail\" ", false);  // the first one is the default all the same
        EXPECT_TRUE(w->findChild<QAction*>("mnuEditSMTPServer")->isVisible());
        addServer(list, "Second", false);
        addServer(list, "Third", true);
        auto* view = Child<QTreeWidget>(w, "lvProOutgoing_List");
        ASSERT_EQ(view->topLevelItemCount(), 3);
        // The name is stored trimmed with its quotes kept; column 1 marks the default, filled for
        // Third, empty for the first.
        EXPECT_EQ(view->topLevelItem(0)->text(0), "My \"mail\"");
        EXPECT_TRUE(view->topLevelItem(0)->text(1).isEmpty());
        EXPECT_FALSE(view->topLevelItem(2)->text(1).isEmpty());
        // Deleting the default makes the first one the default.
        list->select(2);
        msgBox().setNextAnswer(Answer::Ok);
        msgBox().clearShown();
        list->deleteServer();
        ASSERT_FALSE(msgBox().shown().empty());
        EXPECT_EQ(msgBox().shown().back().text.toStdString(),
                  "Are you sure you want to remove this SMTP server from the list?\n\nThird (mail.example.com:25)");
        EXPECT_EQ(view->topLevelItemCount(), 2);
        EXPECT_FALSE(view->topLevelItem(0)->text(1).isEmpty());
        // With no row selected, setDefaultServer only queues the message checked after the window
        // closes.
        list->select(-1);
        msgBox().setNextAnswer(Answer::Ok);
        list->setDefaultServer();
        // Cancel closes the list, yet the servers are kept and written to smtp.vdb.
        Child<QPushButton>(w, "btnCancel")->click();
    });
    trigger("actSMTPSettings");
    EXPECT_EQ(shownTexts().back(), "You have not chosen a SMTP server to set as default.");
    ASSERT_EQ(ws().smtp.size(), 2u);
    EXPECT_EQ(ws().smtp.at(0).name, "My \"mail\"");
    EXPECT_EQ(ws().smtp.at(0).port, 25);
    EXPECT_EQ(ws().smtp.at(0).host, "mail.example.com");
    EXPECT_EQ(ws().smtp.defaultIndex(), 0);
    // A quote inside the name is doubled in the written file.
    EXPECT_NE(dir.read("smtp.vdb").find("name=My \"\"mail\"\""), std::string::npos);
}

TEST_F(ListTools, AServerWithoutLoginOrPasswordIsAskedAboutOnce) {
    openShop();
    const std::string both =
        "You have not entered the Login and the Password to access the server. Most servers want them for "
        "sending. Do you want to proceed anyway?";
    struct Case {
        const char *login, *password;
        std::vector<std::string> asked;  // the questions of one OK
        const char* focusAfterNo;        // the box that waits after "No"
    };
    // A login or password of spaces counts as missing: the first two rows get the "missing"
    // questions for those fields.
    const Case cases[] = {
        {"", " ", {both}, "txtSMTPServer_Login"},
        {" ", "pw", {ws().text("msg-SMTP03")}, "txtSMTPServer_Login"},
        {"me", "", {ws().text("msg-SMTP04")}, "txtSMTPServer_Password"},
        {"me", "pw", {}, nullptr},
    };
    // The same editor window serves each case; its fields come from the input given to run().
    auto* editor = program->windows().outgoingSet;
    // The questions that one OK asks, each answered `answer`. As many answers wait as two
    // questions would take; those not used are taken off again.
    auto questionsOfOk = [&](Answer answer) {
        msgBox().clearShown();
        msgBox().setNextAnswer(answer);
        msgBox().setNextAnswer(answer);
        Child<QPushButton>(editor, "btnOK")->click();
        std::vector<std::string> asked = shownTexts();
        for (std::size_t i = asked.size(); i < 2; ++i) msgBox().SayText("info", "unused answer");
        msgBox().clearShown();
        return asked;
    };
    for (const Case& c : cases) {
        SmtpServerInput input;
        input.name = "Relay";
        input.host = "mail.example.com";
        input.login = c.login;
        input.password = c.password;
        std::vector<std::string> afterNo, afterYes;
        bool openAfterNo = false;
        // When a question is expected, it is first answered No (the editor stays open with focus
        // on the missing box), then the same OK is pressed again and answered Yes.
        WhenModal([&](QWidget*) {
            if (c.focusAfterNo) {
                afterNo = questionsOfOk(Answer::Cancel);
                openAfterNo = editor->isVisible();
                EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(editor, c.focusAfterNo)) << c.login;
            }
            afterYes = questionsOfOk(Answer::Ok);
        });
        // After the Yes the dialog ends with Ok for every case, the one with both fields filled
        // asking nothing.
        EXPECT_EQ(editor->run("ADD NEW SMTP SERVER", input), Answer::Ok) << c.login << "/" << c.password;
        EXPECT_EQ(afterYes, c.asked) << c.login << "/" << c.password;
        if (c.focusAfterNo) {
            EXPECT_EQ(afterNo, c.asked) << c.login << "/" << c.password;
            EXPECT_TRUE(openAfterNo);
        }
        // The login is handed back as typed, spaces included.
        EXPECT_EQ(input.login, c.login);
    }
}

TEST_F(ListTools, LogViewerShowsTheFileOnceEachTime) {
    openShop();
    // Three lines, the middle one empty; the viewer shows the empty line as an item of its own.
    dir.write("log.txt", "x@y.com\r\n\r\nz@y.com\r\n");
    auto* viewer = program->windows().logFile;
    // Run twice: the second showing still has three items, so items from the first run are not
    // added to again.
    for (int round = 0; round < 2; ++round) {
        WhenModal([](QWidget* w) {
            auto* list = Child<QListWidget>(w, "lvLogList");
            ASSERT_EQ(list->count(), 3);
            EXPECT_EQ(list->item(1)->text(), "");
            EXPECT_EQ(list->item(2)->text(), "z@y.com");
            // Escape closes the viewer and ends run().
            QTest::keyClick(w, Qt::Key_Escape);
        });
        viewer->run(ws().readSendLog());
    }
}

}  // namespace
}  // namespace listora::test
