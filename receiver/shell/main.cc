// Harlin.exe: the receiver.
#include <windows.h>

#include "receiver/shell/harlin_app.h"

// Passes control to RunHarlin, whose result becomes the process exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return harlin::RunHarlin(); }
