/*
 * Starts the desktop program. RunProgram reads the arguments, prepares the process, makes the
 * application object, picks the data folder and builds a Program before entering the event loop.
 * The Program constructor makes the workspace, the main window and every other window as children
 * of it, hands them to the main window with attach(), then restores each window's place from
 * windows.ini. start() shows the splash and brings the main window after the splash time; the
 * program quits on the main window's closed signal, as quitting on the last closed window is
 * turned off.
 */
#include "gui/app/program.h"

#include <QIcon>

#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "core/server/network_libraries.h"
#include "core/store/data_folder.h"
#include "core/store/folder_lock.h"
#include "gui/app/formMain.h"
#include "gui/app/formProfileList.h"
#include "gui/app/help_window.h"
#include "gui/app/start_dialog.h"
#include "gui/lists/formEditRecord.h"
#include "gui/lists/formExportSettings.h"
#include "gui/lists/formSuppression.h"
#include "gui/lists/reports_window.h"
#include "gui/mail/FormOutgoingSet.h"
#include "gui/mail/FormReplyTags.h"
#include "gui/mail/formLetterGeneral.h"
#include "gui/mail/formLetterSource.h"
#include "gui/mail/formLogFile.h"
#include "gui/mail/formOutgoingProfileSettings.h"
#include "gui/mail/scheduled_window.h"
#include "gui/server/formBounces.h"
#include "gui/server/formProfileUnit.h"
#include "gui/server/formReceive.h"
#include "gui/server/review_window.h"
#include "gui/ui/FormAbout.h"
#include "gui/ui/FormHintArea.h"
#include "gui/ui/FormMsgBox.h"
#include "gui/ui/FormSplash.h"
#include "gui/ui/artwork.h"
#include "gui/ui/focus_keeper.h"
#include "gui/ui/text_codec.h"
#include "gui/ui/window_places.h"

namespace listora::gui {

Program::Program(const std::string& dataDir, int splashMs, Environment env)
    : ws_(DataFolder(dataDir), std::move(env)), splashMs_(splashMs) {
    // Installed before any window exists, so every dialog made below falls under it.
    KeepFocusAcrossDialogs();
    //  The splash time passes before the main window is shown, not after.
    main_ = std::make_unique<TfrmMain>(ws_, 0);
    TfrmMain* owner = main_.get();
    Windows w;
    // The profile list asks through the message box, so the box is made first.
    w.msgBox = new TformMsgBox(owner);
    w.msgBox->setCatalogue(&ws_.catalogue);
    // Later windows take earlier ones as arguments, so this order of construction must be kept,
    // e.g. letterSource needs letterGeneral, replyTags and hintArea already made.
    w.profileList = new TfrmProfileList(owner, w.msgBox);
    w.letterGeneral = new TfrmLetterGeneral(owner, ws_.message, w.msgBox);
    w.replyTags = new TformReplyTags(owner, w.msgBox);
    w.hintArea = new TformHintArea(owner);
    w.profileUnit = new TfrmProfileUnit(owner, ws_, w.msgBox, w.hintArea);
    w.outgoingSet = new TformFormOutgoingSet(owner, w.msgBox);
    w.letterSource = new TfrmLetterSource(owner, ws_, w.msgBox, w.hintArea, w.letterGeneral, w.replyTags);
    w.editField = new TfrmEditField(owner);
    w.exportSettings = new TfrmExportSettings(owner);
    // Made without a parent, so the splash is a top-level window of its own rather than a child of
    // the main window.
    w.splash = new TformSplash();
    w.startDialog = new StartDialog(owner, w.msgBox);
    w.smtpList = new TfrmOutgoingProfileSettings(owner, ws_.smtp, ws_.environment(), w.msgBox, w.outgoingSet);
    w.about = new TformAbout(owner);
    w.receiveSubmissions = new TfrmReceiveSubmissions(owner);
    w.editRecord = new TfrmEditRecord(owner, w.editField);
    w.receiveUnsubscr = new TfrmReceiveUnsubscr(owner);
    w.logFile = new TfrmLogFile(owner);
    w.suppression = new TfrmSuppression(owner, ws_, w.msgBox);
    w.reports = new ReportsWindow(owner, ws_);
    w.scheduled = new ScheduledWindow(owner, ws_, w.msgBox);
    w.bounceCheck = new TfrmBounceCheck(owner);
    w.review = new ReviewWindow(owner, ws_, w.msgBox);
    w.help = new HelpWindow(owner);
    // Hands the set of windows to the main window; windows() later reads them back from it.
    main_->attach(w);
    // Each window comes back where the user left it.
    const QString places = FromBytes(ws_.folder().file("windows.ini"));
    RememberPlace(main_.get(), "main", places);
    const std::pair<QWidget*, const char*> remembered[] = {
        {w.profileList, "profileList"},
        {w.profileUnit, "profileEditor"},
        {w.letterSource, "messageEditor"},
        {w.letterGeneral, "letterSettings"},
        {w.smtpList, "smtpServers"},
        {w.outgoingSet, "smtpServerEditor"},
        {w.logFile, "logFile"},
        {w.exportSettings, "exportSettings"},
        {w.editRecord, "editRecord"},
        {w.suppression, "suppressionList"},
        {w.reports, "reports"},
        {w.scheduled, "scheduledSends"},
        {w.review, "bounceReview"},
        {w.help, "help"},
        {w.replyTags, "tagPicker"},
    };
    // Each key names a window's entry in the places file, so renaming a key forgets the place
    // saved under the old one.
    for (const auto& [window, key] : remembered) RememberPlace(window, key, places);
}

// Defined here, where TfrmMain is a complete type, as destroying the unique_ptr needs.
Program::~Program() = default;

const Windows& Program::windows() const {
    return main_->windows();
}

void Program::start() {
    // With no splash window the main window still appears, after the same delay.
    if (TformSplash* splash = main_->windows().splash) {
        splash->lblVersion()->setText("Version " LISTORA_VERSION ".");
        splash->lblVersion()->adjustSize();
        splash->show();
        splash->repaint();
        // Lets the splash paint at once, before the event loop starts.
        QApplication::processEvents();
    }
    // The main window comes when the splash goes, not beside it.
    QTimer::singleShot(splashMs_, main_.get(), [this] { main_->show(); });
}

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: mlx2 [--data-dir DIR]\n\n"
        "Starts Listora, the manager of opt-in e-mail lists.\n\n"
        "The data folder is --data-dir, else $LISTORA_DATA_DIR, else the program's folder\n"
        "when it already holds generalset.txt or profiles.txt, else\n"
        "$XDG_DATA_HOME/listora (default ~/.local/share/listora).\n\n"
        "A display is needed; on a machine without one, run it under xvfb-run, or set\n"
        "QT_QPA_PLATFORM=offscreen to check that it starts.\n",
        out);
}

}  // namespace

void PrepareProcess() {
    StartNetworkLibraries();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As root, sets the browser engine's no-sandbox variable, unless the user already set it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

int RunProgram(int argc, char** argv) {
    std::optional<std::string> dataDir;
    // Accepts "--data-dir DIR" and "--data-dir=DIR"; the last one given wins, and unknown
    // arguments are ignored here and passed on unchanged to QApplication.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--data-dir" && i + 1 < argc) {
            dataDir = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            dataDir = arg.substr(11);
        } else if (arg == "--data-dir") {
            std::fputs("mlx2: --data-dir needs a value\n", stderr);
            return 2;
        }
    }
    // Must run before the QApplication is made.
    PrepareProcess();
    SetLockOwnerName("mlx2");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane Listora " LISTORA_VERSION);
    // The window icon, and the name of the .desktop file that a desktop matches the windows with.
    QIcon icon;
    for (int size : {16, 32, 48, 128}) icon.addPixmap(ProgramIcon(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName("example.corvane.Listora");
    // Without this, closing the splash or a dialog as the last visible window could end the event
    // loop; the quit comes from the connection below.
    QApplication::setQuitOnLastWindowClosed(false);

    Program program(ChooseDataFolder(DataFolderSourcesFromEnvironment(dataDir)));
    // Queued, so the quit runs after the closed signal's other handlers have returned.
    QObject::connect(&program.mainWindow(), &TfrmMain::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    program.start();
    return QApplication::exec();
}

}  // namespace listora::gui
