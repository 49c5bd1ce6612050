// The GUI tests run on the offscreen platform with one application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "gui/app/program.h"

// Leaks inside the system libraries that Qt loads (fonts, the platform plugin, the browser
// engine) are theirs, not ours; the leak checker of the sanitizer build skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libQt6Core\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Widgets\n"
           "leak:libQt6WebEngineCore\n"
           "leak:libQt6WebEngineWidgets\n"
           "leak:libdbus\n"
           "leak:libglib\n"
           // OpenSSL keeps per-thread state for the pool threads that run checks and sends.
           "leak:libcrypto\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    listora::gui::PrepareProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    // A dialog left open by a test (one that waits for an answer nobody gives) fails the test
    // and is closed, instead of hanging the run.
    QPointer<QWidget> seen;
    QElapsedTimer since;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != seen) {
            seen = modal;
            since.restart();
        } else if (modal && since.elapsed() > 10000) {
            // What it says, to find the step that opened it.
            QString says;
            for (const QLabel* label : modal->findChildren<QLabel*>())
                if (!label->text().isEmpty()) says += " | " + label->text();
            for (const QPlainTextEdit* text : modal->findChildren<QPlainTextEdit*>())
                says += " | " + text->toPlainText();
            ADD_FAILURE() << "a dialog stayed open: " << modal->objectName().toStdString()
                          << says.left(300).toStdString();
            modal->close();
            since.restart();
        }
    });
    watchdog.start(250);
    return RUN_ALL_TESTS();
}
