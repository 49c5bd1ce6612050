/*
 * Builds the removal command from the system folder reported by GetSystemDirectoryA and starts it
 * with WinExec, copying characters by hand into fixed 501-byte buffers.
 */
#include "uninst.h"

#include "platform.h"

namespace uninst {

namespace {

std::size_t Length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

}  // namespace

bool BuildCommand(const char* folder, char (&out)[kBufferSize]) {
    out[0] = '\0';
    const std::size_t a = Length(folder);
    const std::size_t b = sizeof kInstaller - 1;
    const std::size_t c = sizeof kRemoveProduct - 1;
    // The folder is checked alone first so that the sum below cannot wrap around; a full command
    // may use 500 characters.
    if (a > kBufferSize - 1 || a + b + c > kBufferSize - 1) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < a; ++i) out[at++] = folder[i];
    for (std::size_t i = 0; i < b; ++i) out[at++] = kInstaller[i];
    for (std::size_t i = 0; i < c; ++i) out[at++] = kRemoveProduct[i];
    out[at] = '\0';
    return true;
}

int Run() {
    char folder[kBufferSize] = {};
    const UINT got = GetSystemDirectoryA(folder, static_cast<UINT>(kBufferSize));
    if (got == 0) {
        folder[0] = '\0';  // unreadable: the command begins with an empty folder part
    } else if (got >= kBufferSize) {
        return 0;  // the folder did not fit its buffer
    }
    // Keeps Length() within the buffer whatever GetSystemDirectoryA wrote.
    folder[kBufferSize - 1] = '\0';
    char command[kBufferSize];
    if (BuildCommand(folder, command)) WinExec(command, kShowNormal);
    return 0;
}

}  // namespace uninst
