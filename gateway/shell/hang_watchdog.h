// CHangWatchdog: notices that the gateway no longer works and says so once, so that the program
// can restart itself. A call into an OPC server that never returns (a server that hangs, or a
// deadlock inside the COM runtime) holds either the user-interface thread (liveness checks, group
// changes) or the document's connection job for ever; nothing inside the process can take that
// call back, and the gateway would stop uploading without notice.
//
// A thread of its own asks the main window once a second to answer an empty message, and asks the
// document how long its current connection job has run. When the window has not answered, or the
// job has not ended, for the limit, it calls `onHang` once, on the watchdog thread, and ends.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win/scoped_handle.h"

namespace shell {

// "[Watchdog] HangSeconds" of ferrow.ini in `programDirectory` (ending with a backslash): the
// limit in seconds; 300 when the key is missing, 0 turns the watchdog off.
DWORD ReadHangSeconds(const std::wstring& programDirectory);

class CHangWatchdog {
 public:
  // Milliseconds the current job has run, 0 when none runs; called on the watchdog thread.
  using JobClock = std::function<unsigned long long()>;
  // Called once, on the watchdog thread, with the reason as text.
  using OnHang = std::function<void(const std::string& reason)>;

  // Starts watching `window`; limitMs 0 starts nothing.
  CHangWatchdog(HWND window, JobClock jobRunningMs, DWORD limitMs, OnHang onHang);
  // Stops watching and waits for the thread (at most one pending answer of the window, 2 s).
  ~CHangWatchdog();
  CHangWatchdog(const CHangWatchdog&) = delete;
  CHangWatchdog& operator=(const CHangWatchdog&) = delete;

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();

  const HWND window_;
  const JobClock jobRunningMs_;
  const DWORD limitMs_;
  const OnHang onHang_;
  win::ScopedHandle stop_;
  win::ScopedHandle thread_;
};

// Starts this program again with the same folder, and ends this process at once when that worked:
// the new instance waits for this one to end, then starts as after a normal start and logs
// `reason`. Returns only when the new instance could not be started.
void RestartAfterHang(const std::string& reason);

// The restart's arguments on the command line of the new instance, taken out of `arguments`: waits
// (at most 30 s) for the previous instance to end, and returns the reason to log (empty when this
// is no restart).
std::string TakeRestartArguments(std::vector<std::wstring>& arguments);

}  // namespace shell
