// The program: the workspace on the data folder and every window, made once in a fixed order.
#pragma once

#include <memory>
#include <string>

#include "core/workspace.h"
#include "gui/app/windows.h"

namespace listora::gui {

class TfrmMain;

constexpr int kSplashMs = 1500;

class Program {
public:
    explicit Program(const std::string& dataDir, int splashMs = kSplashMs, Environment env = {});
    ~Program();
    // Shows the splash; after the splash time the splash goes, the main window comes and the
    // start-up sequence runs.
    void start();

    TfrmMain& mainWindow() { return *main_; }
    Workspace& workspace() { return ws_; }
    const Windows& windows() const;

private:
    Workspace ws_;
    std::unique_ptr<TfrmMain> main_;
    int splashMs_ = 0;
};

// What the process needs before the application object is made: the network libraries started
// so that they outlive the pooled threads that use them; and for the browser engine of HTML
// messages a shared graphics context, and no sandbox when the program runs as root (the engine
// refuses to start otherwise; it only shows local files the user picked).
void PrepareProcess();

// The program entry: arguments, the application object, the windows and the event loop.
int RunProgram(int argc, char** argv);

}  // namespace listora::gui
