// Host stand-ins for the Windows calls, so the uninstaller builds and is tested here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace {

struct State {
    bool configured = false;
    bool fails = false;
    std::string folder;
    std::string lastCommand;
    unsigned lastShow = 0;
    int execs = 0;
};

State& S() {
    static State s;
    // Read lazily on first use, and again after Reset(), which sets configured back to false.
    if (!s.configured) {
        const char* env = std::getenv("UNINST_SYSTEM_DIRECTORY");
        s.folder = env ? env : "C:\\Windows\\system32";
        s.configured = true;
    }
    return s;
}

}  // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    State& s = S();
    if (s.fails) return 0;
    // Too small: nothing is copied and the size with the NUL is returned, e.g. 20 for the
    // 19-character default.
    if (s.folder.size() + 1 > size) return static_cast<UINT>(s.folder.size() + 1);
    s.folder.copy(buffer, s.folder.size());
    buffer[s.folder.size()] = '\0';
    return static_cast<UINT>(s.folder.size());
}

UINT WinExec(LPCSTR commandLine, UINT showCommand) {
    State& s = S();
    s.lastCommand = commandLine;
    s.lastShow = showCommand;
    ++s.execs;
    if (const char* log = std::getenv("UNINST_EXEC_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%u %s\n", showCommand, commandLine);
            std::fclose(f);
        }
    }
    // Always succeeds: 33 is above 31, which the header calls success.
    return 33;
}

namespace uninst_host {

void SetSystemDirectory(const char* folder) {
    State& s = S();
    // nullptr makes later calls fail with 0 and leaves an empty folder.
    s.fails = folder == nullptr;
    s.folder = folder ? folder : "";
}
const char* LastCommand() {
    return S().lastCommand.c_str();
}
unsigned LastShowCommand() {
    return S().lastShow;
}
int ExecCount() {
    return S().execs;
}
void Reset() {
    S() = State{};
}

}  // namespace uninst_host
