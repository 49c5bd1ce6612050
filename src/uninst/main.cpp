// The uninstaller: no window, no arguments read.
#include "uninst.h"

#ifdef _WIN32
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return uninst::Run();
}
#else
int main() {
    return uninst::Run();
}
#endif
