// window_probe.exe: opens a visible top-level window, as our programs' main windows are, and says
// whether the prefix's desktop let it. Exit 0 when the window was created and is visible, 1 when
// it was not. With "--hold" it keeps the window open until its standard input ends, so that the
// caller can find it on the display.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool hold = argc > 1 && std::wcscmp(argv[1], L"--hold") == 0;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"FerrowWindowProbe";
  if (!RegisterClassW(&windowClass)) {
    std::printf("window class not registered (error %lu)\n", GetLastError());
    return 1;
  }
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Ferrow window probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                20, 20, 240, 120, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) {
    std::printf("no window (error %lu)\n", GetLastError());
    return 1;
  }
  UpdateWindow(window);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  const bool visible = IsWindowVisible(window) != FALSE;
  std::printf("%s\n", visible ? "window visible" : "window not visible");
  std::fflush(stdout);
  if (visible && hold) {
    char rest[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &read, nullptr) && read > 0) {
    }
  }
  DestroyWindow(window);
  return visible ? 0 : 1;
}
