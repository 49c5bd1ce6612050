// Opening a profile of 1,000,000 subscribers in the main window until the table is painted, and
// "Select all" on it, against the core's load of the same profile.
//
//   bench_gui --dir DIR core   the core alone: Workspace::startProfile
//   bench_gui --dir DIR gui    the program: start-up with the profile opened at once, the table
//                              painted, then Select all painted
// Each mode runs in a process of its own and prints its times and its memory (peak and the rise
// over the process before the profile was read); run_gui_bench.sh runs both and compares.
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_profile.h"
#include "gui/app/formMain.h"
#include "gui/app/list_table.h"
#include "gui/app/program.h"
#include "gui/ui/PanelManager.h"

namespace {

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp/listora-bench";
    std::string mode = "gui";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            mode = argv[i];
    }
    listora::bench::EnsureBenchProfile(dir, 1000000);
    listora::WriteLines(listora::DataFolder(dir).file("generalset.txt"), {"profile=Bench", "welcome=no"});

    QApplication app(argc, argv);
    const long before = StatusKb("VmRSS:");
    QElapsedTimer timer;
    if (mode == "core") {
        timer.start();
        listora::Workspace ws = listora::bench::OpenBenchProfile(dir);
        const qint64 ms = timer.elapsed();
        std::printf("core  open %lld ms  rows %zu  rise %ld MB  peak %ld MB\n", static_cast<long long>(ms),
                    ws.subscribers.size(), (StatusKb("VmRSS:") - before) / 1024, StatusKb("VmHWM:") / 1024);
        return 0;
    }
    listora::gui::Program program(dir, 0);
    auto& main = program.mainWindow();
    bool started = false;
    QObject::connect(&main, &listora::gui::TfrmMain::startUpFinished, [&] { started = true; });
    timer.start();
    program.start();
    while (!started) QApplication::processEvents(QEventLoop::AllEvents, 5);
    main.table()->viewport()->repaint();
    const qint64 openMs = timer.elapsed();
    timer.restart();
    main.action("actSelect01")->trigger();
    main.table()->viewport()->repaint();
    const qint64 selectMs = timer.elapsed();
    std::printf("gui   open %lld ms  select all %lld ms  rows %d  rise %ld MB  peak %ld MB\n",
                static_cast<long long>(openMs), static_cast<long long>(selectMs), main.table()->model()->rowCount(),
                (StatusKb("VmRSS:") - before) / 1024, StatusKb("VmHWM:") / 1024);
    program.workspace().setOpenId({});  // nothing to save on the way out
    return 0;
}
