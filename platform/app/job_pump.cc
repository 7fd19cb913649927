#include "platform/app/job_pump.h"

#include <deque>

#include <windows.h>

#include "platform/com/scoped_com_init.h"
#include "platform/win/scoped_handle.h"

namespace app {
namespace {

constexpr DWORD kPumpIntervalMs = 20;

// Owned by the user-interface thread that runs the pump.
struct PumpState {
  bool running = false;
  std::deque<std::function<void()>> queued;  // asked for while `running`
};
thread_local PumpState t_pump;

DWORD WINAPI RunWork(void* parameter) {
  // The work talks to OPC servers; it joins the process's multithreaded apartment.
  com::ScopedComInit com;
  (*static_cast<const std::function<void()>*>(parameter))();
  return 0;
}

// Runs one piece of work off this thread and dispatches messages until it has ended.
void RunOne(const std::function<void()>& work, HCURSOR waitCursor, bool& quit, int& quitCode) {
  win::ScopedHandle thread(CreateThread(nullptr, 0, RunWork, const_cast<std::function<void()>*>(&work), 0, nullptr));
  if (!thread) {
    work();  // no thread to be had: do the work here rather than not at all
    return;
  }
  while (WaitForSingleObject(thread.get(), kPumpIntervalMs) == WAIT_TIMEOUT) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(message.wParam);
        break;  // nothing more until the work is done: the quit is seen by the loop after us
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (WaitForSingleObject(thread.get(), 0) != WAIT_TIMEOUT) break;
    }
    SetCursor(waitCursor);
  }
}

}  // namespace

bool RunJobWhileDispatching(const std::function<void()>& work) {
  if (t_pump.running) {
    t_pump.queued.push_back(work);
    return false;
  }
  t_pump.running = true;
  HCURSOR waitCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
  HCURSOR previousCursor = SetCursor(waitCursor);
  bool quit = false;
  int quitCode = 0;
  RunOne(work, waitCursor, quit, quitCode);
  while (!t_pump.queued.empty()) {
    std::function<void()> next = std::move(t_pump.queued.front());
    t_pump.queued.pop_front();
    RunOne(next, waitCursor, quit, quitCode);
  }
  t_pump.running = false;
  SetCursor(previousCursor);
  if (quit) PostQuitMessage(quitCode);
  return true;
}

bool IsDispatchingForJob() { return t_pump.running; }

}  // namespace app
