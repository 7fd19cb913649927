// RegionalSettingsWatcher: a hidden top-level window of the class "__TCN_CLASS__" that receives the
// system's announcement of changed settings (WM_SETTINGCHANGE goes to top-level windows only, not
// to message-only ones) and calls its handler on the user-interface thread.
//
// Threads: the user-interface thread.
#pragma once

#include <functional>

#include <windows.h>

#include "platform/win/scoped_handle.h"

namespace shell {

inline constexpr wchar_t kRegionalSettingsWatcherClass[] = L"__TCN_CLASS__";

class RegionalSettingsWatcher {
 public:
  explicit RegionalSettingsWatcher(std::function<void()> onChange);
  RegionalSettingsWatcher(const RegionalSettingsWatcher&) = delete;
  RegionalSettingsWatcher& operator=(const RegionalSettingsWatcher&) = delete;

  HWND hwnd() const { return window_.get(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  std::function<void()> onChange_;
  win::ScopedWindow window_;
};

}  // namespace shell
