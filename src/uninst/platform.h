// The two operating-system calls the uninstaller makes. On Windows they are the real ones; the
// host build gets a stand-in (host_platform.cpp) that answers with a configured folder and
// records the command it was asked to start.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
using UINT = unsigned int;
using LPSTR = char*;
using LPCSTR = const char*;

// Copies the system folder and its NUL into `buffer` and returns its length without the NUL; when
// `size` is too small, writes nothing and returns the size needed, NUL included; 0 on failure.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// Starts `commandLine`; returns a value above 31 on success.
UINT WinExec(LPCSTR commandLine, UINT showCommand);

namespace uninst_host {
// The folder GetSystemDirectoryA answers with; nullptr makes it fail. The default is taken from
// UNINST_SYSTEM_DIRECTORY, else "C:\Windows\system32".
void SetSystemDirectory(const char* folder);
// What WinExec was last asked to start, and how often. The host program also appends each
// command line to the file named by UNINST_EXEC_LOG, when set.
const char* LastCommand();
unsigned LastShowCommand();
int ExecCount();
void Reset();
}  // namespace uninst_host
#endif
