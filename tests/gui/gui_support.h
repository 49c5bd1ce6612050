// The GUI tests' tools: the program on a scratch data folder, the offscreen platform, waiting
// for a condition with a bound, and acting on the modal window that a call is about to show.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "gui/app/formMain.h"
#include "gui/app/program.h"
#include "gui/ui/FormMsgBox.h"
#include "temp_dir.h"

namespace listora::test {

using gui::Answer;

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
bool WaitUntil(const std::function<bool()>& done, int ms = 60000);

// When a modal window next comes up (within 60 s), `act` runs on it; with `objectName`, only
// that window, passing over others that come first (a progress dialog). Used before a call that
// shows a dialog with exec().
void WhenModal(const std::function<void(QWidget*)>& act, const char* objectName = nullptr);

template <typename T = QWidget>
T* Child(QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << "no child named " << name;
    return w;
}

// A profiles.txt line with the record's five fields.
std::string ProfileFileLine(const std::string& id, const std::string& comment = {});
// A subscriber line with e-mail, name and status.
std::string SubscriberLine(const std::string& email, const std::string& name, const std::string& status);

class GuiTest : public ::testing::Test {
protected:
    // Makes the program on the scratch folder and starts it; `onStartDialog` runs on the start
    // dialog if it comes. Returns when the start-up sequence is over.
    void startProgram(const std::function<void(QWidget*)>& onStartDialog = {});
    void TearDown() override;

    gui::TfrmMain& main() { return program->mainWindow(); }
    Workspace& ws() { return program->workspace(); }
    gui::TformMsgBox& msgBox() { return *program->windows().msgBox; }
    // The message texts shown so far, oldest first.
    std::vector<std::string> shownTexts();
    bool menuVisible(const char* name);
    void trigger(const char* actionName);

    TempDir dir;
    std::unique_ptr<gui::Program> program;
    bool closed = false;
};

}  // namespace listora::test
