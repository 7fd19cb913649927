// Test helper: runs this thread's message loop until `done()` holds or the deadline passes, as a
// program's message loop would between user actions. True when `done()` held.
#pragma once

#include <chrono>
#include <functional>

#include <windows.h>

namespace win::testing {

inline bool DispatchUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count() < 50 ? left.count() : 50), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

}  // namespace win::testing
