// Starts the Windows Installer's removal of the product.
#pragma once

#include <cstddef>

namespace uninst {

constexpr std::size_t kBufferSize = 501;  // 500 characters and the terminating NUL
constexpr unsigned kShowNormal = 5;       // SW_SHOW
constexpr char kInstaller[] = "\\msiexec.exe";
constexpr char kRemoveProduct[] = " /x {6D1E2B4A-9C3F-4E57-A812-3B5C7D9E0F41}";

// Writes folder + "\msiexec.exe" + " /x {product code}" and its NUL into `out` (kBufferSize
// characters). Returns false, with `out` holding the empty text, when the command would not fit;
// nothing is ever written past the buffer.
bool BuildCommand(const char* folder, char (&out)[kBufferSize]);

// Asks for the system folder, starts the removal, and returns the exit code, always 0. A system
// folder too long for the command starts nothing: a cut command would name another program.
int Run();

}  // namespace uninst
