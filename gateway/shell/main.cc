// Ferrow.exe: the gateway.
#include <windows.h>

#include "gateway/shell/startup.h"

// Takes nothing from its parameters; RunFerrow's result becomes the exit code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return shell::RunFerrow(); }
