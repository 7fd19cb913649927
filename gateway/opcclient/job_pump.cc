#include "gateway/opcclient/job_pump.h"

#include <windows.h>

#include "platform/com/scoped_com_init.h"

namespace opcclient {
namespace {

constexpr DWORD kPumpIntervalMs = 20;

DWORD WINAPI RunWork(void* parameter) {
  // The work talks to OPC servers; it joins the process's multithreaded apartment.
  com::ScopedComInit com;
  (*static_cast<const std::function<void()>*>(parameter))();
  return 0;
}

}  // namespace

void RunJobWhileDispatching(const std::function<void()>& work) {
  HCURSOR waitCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
  HCURSOR previousCursor = SetCursor(waitCursor);
  bool quit = false;
  int quitCode = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunWork, const_cast<std::function<void()>*>(&work), 0, nullptr);
  if (!thread) {
    work();  // no thread to be had: do the work here rather than not at all
  } else {
    while (WaitForSingleObject(thread, kPumpIntervalMs) == WAIT_TIMEOUT) {
      MSG message;
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          quitCode = static_cast<int>(message.wParam);
        } else {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
      SetCursor(waitCursor);
    }
    CloseHandle(thread);
  }
  SetCursor(previousCursor);
  if (quit) PostQuitMessage(quitCode);
}

}  // namespace opcclient
