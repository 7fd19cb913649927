/*
 * Turns a settings broadcast into a call of onChange_. The constructor passes this as the creation
 * parameter; WindowProc keeps it in the window's user data and finds the object there when a
 * change arrives.
 */
#include "gateway/shell/regional_settings_watcher.h"

namespace shell {

RegionalSettingsWatcher::RegionalSettingsWatcher(std::function<void()> onChange) : onChange_(std::move(onChange)) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{sizeof(existing)};
  if (!GetClassInfoExW(instance, kRegionalSettingsWatcherClass, &existing)) {
    WNDCLASSEXW cls{sizeof(cls)};
    cls.lpfnWndProc = &WindowProc;
    cls.hInstance = instance;
    cls.lpszClassName = kRegionalSettingsWatcherClass;
    RegisterClassExW(&cls);
  }
  // window_ is declared after onChange_ and so destroyed first: the handler is still there while
  // the window goes.
  window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, kRegionalSettingsWatcherClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, this));
}

LRESULT CALLBACK RegionalSettingsWatcher::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  } else if (message == WM_SETTINGCHANGE) {
    auto* self = reinterpret_cast<RegionalSettingsWatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The pointer is null before WM_NCCREATE and after WM_NCDESTROY; a change announced then calls
    // nothing.
    if (self && self->onChange_) self->onChange_();
    return 0;
  } else if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace shell
