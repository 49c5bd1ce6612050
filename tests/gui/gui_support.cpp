/*
 * Helpers for the GUI tests: waiting while the event loop runs, acting on the next modal window
 * from a timer, building profile and subscriber lines, and the fixture's start, teardown and
 * lookups. WhenModal must be called before the step that opens the dialog, because that step
 * blocks in the dialog's own event loop and only the timer runs there. startProgram arms its start
 * dialog handler before starting and then waits for startUpFinished. TearDown closes the main
 * window unless it already reported closed.
 */
#include "gui_support.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include "core/store/post_unit.h"
#include "core/store/profile_unit.h"
#include "gui/ui/PanelManager.h"
#include "gui/ui/text_codec.h"

namespace listora::test {

// Checks done between bursts of event processing of at most 10 ms, so signals and timers keep
// running. Returns false once more than ms milliseconds pass without done.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void WhenModal(const std::function<void(QWidget*)>& act, const char* objectName) {
    // Heap allocated because it outlives this call; it deletes itself with deleteLater once it
    // acts or gives up.
    auto* poll = new QTimer;
    // Shared so that the copy captured by the lambda keeps the elapsed timer alive.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    poll->setInterval(5);
    const QString name = objectName ? QString(objectName) : QString();
    QObject::connect(poll, &QTimer::timeout, [poll, started, act, name] {
        QWidget* modal = QApplication::activeModalWidget();
        // An empty name takes any visible modal window; a name waits for that object only.
        if (modal && modal->isVisible() && (name.isEmpty() || modal->objectName() == name)) {
            poll->stop();
            poll->deleteLater();
            // A window manager makes the new dialog the active window; the offscreen platform
            // has none, and keys sent meanwhile would meet the main window's shortcuts.
            if (QApplication::activeWindow() != modal) QApplication::setActiveWindow(modal);
            // act runs inside the timer slot, and so inside the modal window's own event loop.
            act(modal);
        } else if (started->elapsed() > 60000) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal window came up";
        }
    });
    poll->start();
}

std::string ProfileFileLine(const std::string& id, const std::string& comment) {
    RProfileUnit record;
    record.login = "admin";
    record.password = "secret";
    record.scriptURL = "http://127.0.0.1:1/listora.php";
    record.serverKind = "linux";
    record.comment = comment;
    return ProfileLine(id, record);
}

std::string SubscriberLine(const std::string& email, const std::string& name, const std::string& status) {
    RPostUnit record;
    // Every subscriber line gets the same fixed ID.
    record.ID = "2612121200aaaaaaaa";
    record.email = email;
    record.name = name;
    record.status = status;
    return PostUnitToText(record);
}

void GuiTest::startProgram(const std::function<void(QWidget*)>& onStartDialog) {
    program = std::make_unique<gui::Program>(dir.path(), 0);
    bool finished = false;
    // closed lets TearDown skip closing a window that has already closed.
    QObject::connect(&main(), &gui::TfrmMain::startUpFinished, [&finished] { finished = true; });
    QObject::connect(&main(), &gui::TfrmMain::closed, [this] { closed = true; });
    // Armed before start so that a dialog shown during start-up is met.
    if (onStartDialog) WhenModal(onStartDialog);
    program->start();
    ASSERT_TRUE(WaitUntil([&] { return finished; }));
}

void GuiTest::TearDown() {
    if (program && !closed) {
        msgBox().setNextAnswer(Answer::Ok);  // a close that cannot save closes anyway
        main().close();
    }
    // Destroys the program and its windows before the next test.
    program.reset();
}

std::vector<std::string> GuiTest::shownTexts() {
    std::vector<std::string> texts;
    // Converts each shown message text with ToBytes, in the order the boxes were shown.
    for (const auto& shown : msgBox().shown()) texts.push_back(gui::ToBytes(shown.text));
    return texts;
}

bool GuiTest::menuVisible(const char* name) {
    auto* menu = main().findChild<QMenu*>(name);
    EXPECT_NE(menu, nullptr) << name;
    // False when the menu is missing, which is also recorded as a failure, or when its action is
    // hidden.
    return menu && menu->menuAction()->isVisible();
}

void GuiTest::trigger(const char* actionName) {
    QAction* a = main().action(actionName);
    // The ASSERT returns before trigger when no action has that name.
    ASSERT_NE(a, nullptr) << actionName;
    a->trigger();
}

}  // namespace listora::test
