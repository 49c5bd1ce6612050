// Saves a picture of each window of the program, on a demo data folder, into the folder given on
// the command line. Run it under xvfb-run (scripts/screenshots.sh) to see the program as a user
// would.
#include <QAbstractBarSeries>
#include <QAbstractButton>
#include <QApplication>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <string>

#include <QRadioButton>
#include <chrono>
#include <optional>
#include <thread>
#include "core/send/journal.h"
#include "core/store/bounce_mailbox.h"
#include "core/store/post_unit.h"
#include "core/store/profile_unit.h"
#include "core/text/text_file.h"
#include "dovecot_server.h"
#include "fake_script.h"
#include "fake_smtp.h"
#include "gui/app/formMain.h"
#include "gui/app/formProfileList.h"
#include "gui/app/help_window.h"
#include "gui/app/list_table.h"
#include "gui/app/program.h"
#include "gui/lists/formEditRecord.h"
#include "gui/lists/formExportSettings.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/mail/formLetterSource.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/formOutgoingProfileSettings.h"
#include "gui/server/formBounces.h"
#include "gui/server/formProfileUnit.h"
#include "gui/server/formReceive.h"
#include "gui/ui/FormAbout.h"
#include "gui/ui/FormSplash.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/file_dialogs.h"
#include "gui/ui/image_button.h"
#include "gui/ui/text_codec.h"
#include "gui_support.h"

using namespace listora;
using namespace listora::test;

namespace {

QString g_out;

void Save(QWidget* w, const char* name) {
    QApplication::processEvents();
    const QString path = g_out + "/" + name + ".png";
    if (!w->grab().save(path))
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A window as the screen shows it: for content that a widget grab does not hold (the browser
// engine draws the HTML page itself).
void SaveFromScreen(QWidget* w, const char* name) {
    const QString path = g_out + "/" + name + ".png";
    if (!QGuiApplication::primaryScreen()->grabWindow(w->winId()).save(path))
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void WriteDemo(const TempDir& dir, const std::string& scriptUrl) {
    std::string profiles;
    const char* ids[] = {"newsletter", "shop", "club"};
    const char* comments[] = {"Monthly newsletter", "Shop offers", "Members of the club"};
    for (int i = 0; i < 3; ++i) {
        RProfileUnit record = ProfileRecordOf(ProfileFileLine(ids[i], comments[i]));
        record.scriptURL = scriptUrl;
        profiles += ProfileLine(ids[i], record) + "\r\n";
    }
    dir.write("profiles.txt", profiles);
    dir.write("generalset.txt", "profile=newsletter\r\n");
    const char* names[] = {"Ann Archer", "Bob Baker", "Cleo Carter", "Dan Dunn", "Eve Ellis",
                           "Finn Fox",   "Gus Gray",  "Hana Hill",   "Ivo Ivey", "Jan Jones"};
    std::string subs;
    for (int i = 0; i < 40; ++i) {
        const std::string name = names[i % 10];
        std::string user = name.substr(0, name.find(' '));
        for (char& c : user) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Joined over the last two months, so that the reports have weeks to show.
        RPostUnit r =
            TextToPostUnit(SubscriberLine(user + std::to_string(i) + "@example.com", name, i % 7 == 0 ? "new" : "old"));
        r.date = FormatRecordDate(std::chrono::system_clock::now() - std::chrono::hours(24 * ((i * 37) % 60)));
        subs += PostUnitToText(r) + "\r\n";
    }
    dir.write("newsletter_subscr.txt", subs);
    dir.write("newsletter_unsubscr.txt", "bob1@example.com\r\neve4@example.com\r\nold.friend@example.org\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    listora::gui::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fputs("usage: listora_screens OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);

    FakeScript script("admin", "secret", "newsletter");
    // The SMTP server of the send: it refuses one address, so that the log has something.
    FakeSmtpOptions smtpOptions;
    smtpOptions.refuseRcpt = {"cleo2@example.com", "finn5@example.com"};
    FakeSmtp smtp(smtpOptions);
    for (int i = 0; i < 25; ++i) {
        RPostUnit r;
        r.ID = "web" + std::to_string(i);
        r.email = "visitor" + std::to_string(i) + "@example.net";
        r.name = "Visitor " + std::to_string(i);
        script.addSubscriber(PostUnitToText(r));
    }
    // Slow batches, so that the progress can be seen.
    script.setHook([](const ScriptRequest& r) -> std::optional<ScriptAction> {
        if (r.step() == "readin") std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return std::nullopt;
    });
    TempDir dir;
    WriteDemo(dir, script.url());
    gui::Program program(dir.path(), 400);
    gui::TfrmMain& main = program.mainWindow();
    bool started = false;
    QObject::connect(&main, &gui::TfrmMain::startUpFinished, [&] { started = true; });
    WhenModal([&](QWidget* dialog) {
        Save(dialog, "01-start-dialog");
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>("btnOK"), "click");
    });
    program.start();
    if (auto* splash = program.windows().splash) Save(splash, "00-splash");
    WaitUntil([&] { return started; }, 10000);

    Save(&main, "02-main-subscribers");
    main.findChild<QAction*>("mnUnsubscribersList")->trigger();
    Save(&main, "03-main-unsubscribers");
    Workspace& ws = program.workspace();
    ws.imported = {"first@example.net", "second@example.net", "third@example.net", "first@example.net"};
    main.showImported();
    main.action("actSelect01")->trigger();
    Save(&main, "04-main-imported");
    main.findChild<QAction*>("mnSubscribersList")->trigger();

    gui::TformMsgBox* box = program.windows().msgBox;
    const char* kinds[] = {"question", "info", "warning", "mistake"};
    const char* keys[] = {"msg-MainMode03", "msg-Letter06", "msg-Subscr01", "msg-Trial05"};
    for (int i = 0; i < 4; ++i) {
        const std::string name = std::string("05-message-") + kinds[i];
        WhenModal([&, name](QWidget* w) {
            Save(w, name.c_str());
            QMetaObject::invokeMethod(w, "reject");
        });
        box->Say(kinds[i], keys[i]);
    }
    WhenModal([&](QWidget* w) {
        w->findChild<QTreeWidget*>("lvProList_List")
            ->setCurrentItem(w->findChild<QTreeWidget*>("lvProList_List")->topLevelItem(1));
        Save(w, "06-profile-list");
        QMetaObject::invokeMethod(w, "reject");
    });
    program.windows().profileList->run(ws.profiles);
    WhenModal([&](QWidget* w) {
        Save(w, "07-about");
        QMetaObject::invokeMethod(w, "accept");
    });
    program.windows().about->exec();
    program.windows().help->show();
    Save(program.windows().help, "08-help");
    program.windows().help->hide();

    // The profile editor: a new profile, then the open one's three pages.
    WhenModal([&](QWidget* w) {
        Save(w, "10-editor-new");
        QMetaObject::invokeMethod(w, "reject");
    });
    main.action("actProControl02")->trigger();
    WhenModal([&](QWidget* w) {
        auto* editor = static_cast<gui::TfrmProfileUnit*>(w);
        Save(w, "11-editor-access");
        editor->showPage(1);
        auto* fields = w->findChild<QTreeWidget*>("lvProUnit_Fields");
        fields->setCurrentItem(fields->topLevelItem(1));
        emit fields->itemClicked(fields->topLevelItem(1), 0);
        Save(w, "12-editor-structure");
        editor->showPage(2);
        Save(w, "13-editor-codes");
        // A plain http address to another machine: the editor warns under the field.
        editor->showPage(0);
        auto* url = w->findChild<QLineEdit*>("txtProUnit_URL");
        const QString kept = url->text();
        url->setText("http://www.example.org/listora.php");
        Save(w, "13b-editor-http-warning");
        url->setText(kept);
        QMetaObject::invokeMethod(w, "reject");
    });
    main.findChild<QAction*>("mnProfileSettings")->trigger();

    // A check for new subscribers, seen half-way, and the table afterwards.
    bool grabbed = false;
    QObject::connect(program.windows().receiveSubmissions, &gui::ReceiveDialog::progressShown,
                     [&](const QString& text, long, long) {
                         if (!grabbed && text.startsWith("Retrieved 10")) {
                             grabbed = true;
                             Save(program.windows().receiveSubmissions, "14-receive-subscribers");
                         }
                     });
    main.action("actSubm01")->trigger();
    Save(&main, "15-main-after-check");

    // The SMTP servers, their editor, the letter settings, the message editor and the tag picker.
    {
        SmtpServerInput in;
        in.name = "Office mail";
        in.host = "127.0.0.1";
        in.port = std::to_string(smtp.port());
        in.login = "user";
        in.password = "secret";
        in.security = "none";
        in.rate = "4";
        in.useInSends = true;  // shown as a relay pool of two; the send below uses the first alone
        in.weight = "3";
        ws.smtp.add(in, ws.environment());
        in.name = "Backup relay";
        in.host = "relay.example.org";
        in.port = "587";
        in.makeDefault = false;
        in.weight = "1";
        ws.smtp.add(in, ws.environment());
    }
    WhenModal([&](QWidget* w) {
        Save(w, "16-smtp-servers");
        WhenModal([&](QWidget* editor) {
            Save(editor, "17-smtp-server-editor");
            QMetaObject::invokeMethod(editor, "reject");
        });
        static_cast<gui::TfrmOutgoingProfileSettings*>(w)->select(0);
        static_cast<gui::TfrmOutgoingProfileSettings*>(w)->editServer();
        QMetaObject::invokeMethod(w, "accept");
    });
    main.action("actSMTPSettings")->trigger();
    for (std::ptrdiff_t i = 0; i < 2; ++i) {
        SmtpServerInput in = ws.smtp.inputFor(static_cast<std::size_t>(i));
        in.useInSends = false;
        ws.smtp.edit(i, in);
    }
    ws.message.replyEmail = "editor@example.com";
    ws.message.replyName = "The Editor";
    ws.message.subject = "December news for <!=userName>";
    WhenModal([&](QWidget* w) {
        Save(w, "18-letter-settings");
        QMetaObject::invokeMethod(w, "reject");
    });
    program.windows().letterGeneral->run();
    ws.message.textBody = "Dear <!=userName>,\r\n\r\nour December letter is here.\r\n\r\n";
    WhenModal([&](QWidget* w) {
        auto* editor = static_cast<gui::TfrmLetterSource*>(w);
        editor->addUnsubscribeOption();
        WhenModal([&](QWidget* tags) {
            Save(tags, "20-tag-picker");
            QMetaObject::invokeMethod(tags, "reject");
        });
        editor->addTag();
        Save(w, "19-message-editor-text");
        // A logo beside the page: the preview shows it from inside the letter, as it is sent.
        QImage logo(240, 60, QImage::Format_RGB32);
        logo.fill(QColor("#2a5db0"));
        {
            QPainter paint(&logo);
            paint.setPen(Qt::white);
            paint.setFont(QFont("DejaVu Sans", 22, QFont::Bold));
            paint.drawText(logo.rect(), Qt::AlignCenter, "Winter Shop");
        }
        logo.save(QString::fromStdString(dir.file("logo.png")));
        dir.write("letter.html",
                  "<html><body style='font-family:sans-serif'><img src='logo.png' alt='Winter Shop'>"
                  "<h1 style='color:#2a5db0'>December news</h1>"
                  "<p>Dear <b><!=userName></b>,</p><p>our shop has new offers for you.</p>"
                  "<ul><li>Winter boots</li><li>Warm scarves</li></ul>"
                  "<p><small><a href=\"<!=unsubscribeUrl>\">Unsubscribe</a></small></p></body></html>");
        editor->startModeHtml();
        gui::SetNextFileName(QString::fromStdString(dir.file("letter.html")));
        editor->importFile();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2500) QApplication::processEvents(QEventLoop::AllEvents, 50);
        SaveFromScreen(w, "21-message-editor-html");
        editor->startModeText();
        w->findChild<gui::ImageButton*>("lbOK")->click();
    });
    main.action("actSubm04")->trigger();
    Save(&main, "22-main-message-ready");

    // A send seen half-way, then the log it leaves.
    main.findChild<QAction*>("mnSubscribersList")->trigger();
    for (int row = 25; row < 33; ++row)
        main.table()->model()->setData(main.table()->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    smtp.holdMessage(3);  // the picture is taken while the third letter waits for its reply
    bool sent = false;
    QObject::connect(&main, &gui::TfrmMain::sendFinished, [&] { sent = true; });
    WhenModal([&](QWidget* w) {
        Save(w, "24-send-result");
        program.windows().msgBox->setNextAnswer(Answer::Cancel);  // the offer of the log: pictured below
        QMetaObject::invokeMethod(w, "reject");
    });
    main.askBeforeSending(false);
    main.action("actSubm05")->trigger();
    WaitUntil([&] { return smtp.holding() || sent; }, 60000);
    Save(&main, "23-main-sending");
    smtp.release();
    WaitUntil([&] { return sent; }, 60000);
    WhenModal([&](QWidget* w) {
        Save(w, "25-log-file");
        QMetaObject::invokeMethod(w, "accept");
    });
    program.windows().logFile->run(
        {"bounce1@example.com", "nobody@example.org", "old.address@example.net"},
        {"refused 550 5.1.1 mailbox unavailable", "refused for now 451 4.7.1 try again later", "not one address"},
        true);

    // A send that waits to try an address again, stopped there: the send panel then offers to
    // try the refused again and says why each was not sent.
    {
        main.findChild<QAction*>("mnSubscribersList")->trigger();
        main.table()->model()->setData(main.table()->model()->index(40, 0), Qt::Checked, Qt::CheckStateRole);
        main.table()->model()->setData(main.table()->model()->index(41, 0), Qt::Checked, Qt::CheckStateRole);
        const std::string greylisted = gui::ToBytes(main.table()->model()->index(40, 0).data().toString());
        FakeSmtpOptions waitingOptions;
        waitingOptions.tempRcpt = {{greylisted, 5}};
        FakeSmtp waiting(waitingOptions);
        SmtpServerInput in;
        in.name = "Greylisting relay";
        in.host = "127.0.0.1";
        in.port = std::to_string(waiting.port());
        in.login = "user";
        in.password = "secret";
        in.security = "none";
        ws.smtp.add(in, ws.environment());
        ws.message.subject = "December news, part 2";
        main.setRetryPolicy({std::chrono::seconds(120)}, std::chrono::minutes(5));
        sent = false;
        main.action("actSubm05")->trigger();
        auto* label = main.findChild<QLabel*>("lblSending");
        WaitUntil([&] { return label->text().startsWith("Waiting"); }, 15000);
        Save(&main, "23b-main-waiting-to-retry");
        WhenModal([&](QWidget* w) {
            program.windows().msgBox->setNextAnswer(Answer::Cancel);  // the offer of the log
            QMetaObject::invokeMethod(w, "accept");
        });
        main.stopSending();
        WaitUntil([&] { return sent; }, 15000);
        Save(&main, "24b-main-last-send-offers");
    }
    // A send through a pool of three servers, one of which refuses the login: seen half-way, each
    // server's line under the count, the panel under the links.
    {
        main.findChild<QAction*>("mnSubscribersList")->trigger();
        main.action("actSelect02")->trigger();
        for (int row = 0; row < 24; ++row)
            main.table()->model()->setData(main.table()->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        FakeSmtpOptions refusing;
        refusing.refuseAuth = true;
        FakeSmtp relayA, relayB, relayC(refusing);
        const std::size_t firstPooled = ws.smtp.size();
        auto pooled = [&](const char* name, int port, const char* weight) {
            SmtpServerInput in;
            in.name = name;
            in.host = "127.0.0.1";
            in.port = std::to_string(port);
            in.login = "user";
            in.password = "secret";
            in.security = "none";
            in.useInSends = true;
            in.weight = weight;
            ws.smtp.add(in, ws.environment());
        };
        pooled("Relay Toronto", relayA.port(), "3");
        pooled("Relay Montreal", relayB.port(), "1");
        pooled("Relay Ottawa", relayC.port(), "1");
        ws.message.subject = "December news, part 3";
        relayA.holdMessage(8);
        sent = false;
        program.windows().msgBox->setNextAnswer(Answer::Ok);  // every letter goes: the outcome says so
        main.action("actSubm05")->trigger();
        WaitUntil([&] { return relayA.holding() || sent; }, 60000);
        QApplication::processEvents();
        Save(&main, "23c-main-pool-send");
        relayA.release();
        WaitUntil([&] { return sent; }, 60000);
        while (ws.smtp.size() > firstPooled) ws.smtp.remove(static_cast<std::ptrdiff_t>(firstPooled));
        main.action("actSelect02")->trigger();
    }
    // The first letter sent again to the same people, stopped part-way after a bounce: the report
    // then has two sends of one letter, likely in the same minute, besides the second letter.
    {
        const Lines journals = ListJournals(ws.folder(), ws.openId());
        JournalContent first = ReadJournal(journals.front());
        first.letter.idTag.clear();  // a send of its own
        const std::int64_t now = UnixSeconds(std::chrono::system_clock::now());
        auto again = SendJournal::Create(ws.folder(), first.letter, first.recipients, std::chrono::system_clock::now());
        for (std::size_t i = 0; i < 4 && i < first.recipients.size(); ++i)
            again->outcome(i, {Outcome::Sent, 250, "2.0.0", "queued", now});
        if (first.recipients.size() > 4) again->outcome(4, {Outcome::Unknown, 0, "", "the connection dropped", now});
        again->bounce({0, now, "5.1.1", true, "hard", "mailbox unavailable", "demo-report-1"});
        again->event(JournalEvent::Stopped);
    }
    // The reports: the sends' letters as bars, the weeks with the subscribers as a line.
    WhenModal([&](QWidget* w) {
        w->resize(1000, 680);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500) QApplication::processEvents(QEventLoop::AllEvents, 50);
        // The pointer on the second send's bar: its numbers in the line under the tabs.
        if (auto* chart = w->findChild<QChartView*>("chartSends"))
            if (auto* bars = qobject_cast<QAbstractBarSeries*>(chart->chart()->series().value(0)))
                emit bars->barSets().value(0)->hovered(true, 1);
        Save(w, "24c-reports-sends");
        if (auto* tabs = w->findChild<QTabWidget*>("tabReports")) tabs->setCurrentIndex(1);
        settle.restart();
        while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
        Save(w, "24d-reports-weeks");
        QMetaObject::invokeMethod(w, "reject");
    });
    main.findChild<QAction*>("mnReports")->trigger();

    // A table from another list service: its columns, what each goes to, and the preview.
    {
        TempDir tables;
        tables.write("members-export.csv",
                     "Email Address,First Name,Last Name,City,Member since,OPTIN_TIME,OPTIN_IP\r\n"
                     "lena.park@example.net,Lena,Park,Toronto,2019,2024-03-01 10:00:00,198.51.100.4\r\n"
                     "ANN0@example.com,Ann,Archer,Ottawa,2021,2024-03-02 11:30:00,198.51.100.9\r\n"
                     "\"Gray, Tom\"@example.org,Tom,Gray,Montreal,2020,,\r\n"
                     "mo.diaz@example.net,Mo,Diaz,\"Quebec City\",2022,2024-04-11 08:15:00,203.0.113.7\r\n");
        WhenModal(
            [&](QWidget* w) {
                w->findChild<QPushButton*>("btnTablePreview")->click();
                Save(w, "34-table-import");
                QMetaObject::invokeMethod(w, "reject");
            },
            "TableImportDialog");
        gui::SetNextFileName(QString::fromStdString(tables.file("members-export.csv")));
        main.findChild<QAction*>("mnImportList")->trigger();
    }

    // The list tools: export settings, the record editor and its field editor.
    WhenModal([&](QWidget* w) {
        w->findChild<QRadioButton*>("rbEmailAndName")->click();
        Save(w, "26-export-settings");
        QMetaObject::invokeMethod(w, "accept");
    });
    program.windows().exportSettings->run();
    main.findChild<QAction*>("mnSubscribersList")->trigger();
    main.table()->setCurrentIndex(main.table()->model()->index(3, 0));
    WhenModal([&](QWidget* w) {
        Save(w, "27-edit-record");
        WhenModal([&](QWidget* field) {
            Save(field, "28-edit-field");
            QMetaObject::invokeMethod(field, "reject");
        });
        static_cast<gui::TfrmEditRecord*>(w)->editRow(1);
        QMetaObject::invokeMethod(w, "reject");
    });
    main.action("actSubm03")->trigger();

    // The find bar over the table, and the suppression list.
    main.findChild<QAction*>("mnSubscribersList")->trigger();
    main.showFindBar();
    QTest::keyClicks(main.findChild<QLineEdit*>("txtFind"), "visitor1");
    Save(&main, "29-main-find");
    main.findChild<QAbstractButton*>("btnFindClose")->click();
    // The filter bar: a rule over the subscribers, its count, the matching ticked.
    {
        const QSize before = main.size();  // the window's default size
        main.findChild<QAction*>("mnSegmentBar")->trigger();
        auto* bar = main.findChild<QWidget*>("panSegment");
        auto* field = bar->findChild<QComboBox*>("cbSegmentField");
        field->setCurrentIndex(field->findData("domain"));
        auto* op = bar->findChild<QComboBox*>("cbSegmentOp");
        op->setCurrentIndex(op->findData("is"));
        QTest::keyClicks(bar->findChild<QLineEdit*>("txtSegmentValue"), "example.net");
        bar->findChild<QPushButton*>("btnSegmentAdd")->click();
        field->setCurrentIndex(field->findData("date"));
        op->setCurrentIndex(op->findData("within-days"));
        QTest::keyClicks(bar->findChild<QLineEdit*>("txtSegmentValue"), "30");
        WaitUntil(
            [&] {
                return bar->findChild<QLabel*>("lblSegmentRule")->text().contains("within-days") &&
                       bar->findChild<QLabel*>("lblSegmentCount")->text().endsWith("match");
            },
            5000);
        bar->findChild<QPushButton*>("btnSegmentTick")->click();
        Save(&main, "29b-main-filter-bar");
        main.resize(main.minimumSize());  // and at its smallest: every caption whole
        QApplication::processEvents();
        Save(&main, "29c-main-filter-bar-narrow");
        main.findChild<QAction*>("mnSegmentBar")->trigger();
        main.resize(before);
    }
    program.workspace().suppress({"blocked@example.com", "angry.reader@example.org"}, kReasonByHand);
    WhenModal([&](QWidget* w) {
        Save(w, "30-suppression-list");
        QMetaObject::invokeMethod(w, "accept");
    });
    main.findChild<QAction*>("mnSuppressionList")->trigger();

    // The bounce mailbox page of the profile editor, and a bounce check against a local Dovecot.
    {
        test::DovecotServer dovecot;
        BounceMailbox m;
        m.host = "127.0.0.1";
        m.port = dovecot.imapPort();
        m.security = "none";
        m.login = "bounces";
        m.password = "secret";
        m.address = "bounces@example.com";
        program.workspace().setMailbox(m);
        WhenModal([&](QWidget* w) {
            static_cast<gui::TfrmProfileUnit*>(w)->showPage(3);
            Save(w, "13c-editor-bounce-mailbox");
            QMetaObject::invokeMethod(w, "reject");
        });
        main.findChild<QAction*>("mnProfileSettings")->trigger();
        for (const char* name : {"postfix-hard.eml", "webmail-soft.eml", "autoreply.eml"}) {
            std::string bytes;
            ReadFileIfExists(std::string(LISTORA_GOLDEN_DIR) + "/bounces/" + name, bytes);
            dovecot.deliver(bytes);
        }
        // The progress dialog, then the message box that follows it. Kept to the program's end: a
        // look for the box may still be pending when this block is left.
        static std::function<void(QWidget*)> result;
        result = [&](QWidget* w) {
            if (w == program.windows().bounceCheck) {
                QTimer::singleShot(20, [&] { WhenModal(result); });
                return;
            }
            Save(w, "32-bounce-check-result");
            // The reports tied to no letter of this profile are offered for review.
            WhenModal(
                [&](QWidget* review) {
                    Save(review, "33-bounce-review");
                    QMetaObject::invokeMethod(review, "reject");
                },
                "ReviewWindow");
            w->findChild<gui::ImageButton*>("lbOK")->click();  // Yes: review them
        };
        WhenModal([&](QWidget* progress) {
            Save(progress, "31-bounce-check-progress");
            WhenModal(result);
        });
        main.action("actSubm09")->trigger();
    }

    // The no-profile state.
    box->setNextAnswer(Answer::Ok);
    main.findChild<QAction*>("mnDeleteProfile")->trigger();
    Save(&main, "09-main-no-profile");
    box->setNextAnswer(Answer::Ok);
    main.close();
    return 0;
}
