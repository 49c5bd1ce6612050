// Ctrl-C and SIGTERM in the long commands (check, send): they end the work after what is under
// way instead of killing the program between a batch and its save.
#include <csignal>
#include <iostream>

#include "commands.h"
#include "core/server/script_client.h"

namespace listora::cli {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

extern "C" void OnStopSignal(int signal) {
    g_signal = signal;
    g_stop = true;
}

}  // namespace

const std::atomic<bool>* CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    return &g_stop;
}

int StopSignalStatus() {
    const int s = g_signal.load();
    return s == 0 ? 0 : 128 + s;
}

void WarnIfInsecure(const std::string& scriptUrl) {
    const std::string warning = InsecureUrlWarning(scriptUrl);
    if (!warning.empty()) std::cerr << "listora-cli: " << warning << "\n";
}

}  // namespace listora::cli
