/*
 * Ties a window to its C++ object through the GWLP_USERDATA slot. CreateWindowOfClass passes
 * `this` as the creation parameter, WindowProc stores it at WM_NCCREATE, and later messages go
 * through Dispatch until WM_NCDESTROY clears the slot. The class must be registered with
 * RegisterClass first, because that is what installs WindowProc.
 */
#include "platform/app/window.h"

namespace app {

Window::~Window() {
  if (hwnd_) {
    HWND hwnd = hwnd_;
    // OnDestroyed does not run on this path, since WindowProc finds no object when WM_NCDESTROY
    // arrives.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);  // no more calls into a half-destroyed object
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
  }
}

Window* Window::FromHandle(HWND hwnd) {
  // The slot of a foreign window may hold anything, so the procedure is compared before the cast;
  // a window of ours whose procedure was replaced also gives null.
  if (!hwnd || GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&WindowProc)) return nullptr;
  return reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

bool Window::StartTimer(UINT_PTR id, UINT intervalMs) { return hwnd_ && SetTimer(hwnd_, id, intervalMs, nullptr) != 0; }

void Window::StopTimer(UINT_PTR id) {
  if (hwnd_) KillTimer(hwnd_, id);
}

bool Window::PostUserMessage(UINT offset, WPARAM wParam, LPARAM lParam) const {
  return hwnd_ && PostMessageW(hwnd_, WM_USER + offset, wParam, lParam);
}

bool Window::RegisterClass(const wchar_t* className, HICON icon, UINT classStyle, HBRUSH background) {
  WNDCLASSEXW existing{sizeof(existing)};
  // A class that already exists is kept as it is, and the icon, style and background passed now
  // are ignored.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) return true;
  WNDCLASSEXW cls{sizeof(cls)};
  cls.style = classStyle;
  cls.lpfnWndProc = &WindowProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hIcon = icon;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = background;
  cls.lpszClassName = className;
  return RegisterClassExW(&cls) != 0;
}

bool Window::CreateWindowOfClass(const wchar_t* className, const std::wstring& title, DWORD style, DWORD exStyle,
                                 int x, int y, int width, int height, HWND parent, HMENU menuOrId) {
  if (hwnd_) return false;
  return CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, parent, menuOrId,
                         GetModuleHandleW(nullptr), this) != nullptr;
}

void Window::OnMessage(UINT message, MessageHandler handler) { messages_[message] = std::move(handler); }

LRESULT Window::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  // Timers are taken before the map, so a handler registered for WM_TIMER is not reached.
  if (message == WM_TIMER) {
    OnTimer(wParam);
    return 0;
  }
  auto found = messages_.find(message);
  if (found != messages_.end() && found->second) return found->second(wParam, lParam);
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // A menu item has no child control to ask; a child that answers 0 leaves the drawing to
    // DefaultProc.
    if (item && item->CtlType != ODT_MENU && SendMessageW(item->hwndItem, kReflectedDrawItem, wParam, lParam))
      return TRUE;
  }
  return DefaultProc(message, wParam, lParam);
}

LRESULT CALLBACK Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, end here.
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
    // `self` is not touched after OnDestroyed, and hwnd_ is already null, so an override may
    // delete the object.
    self->hwnd_ = nullptr;
    self->OnDestroyed();
    return result;
  }
  return self->Dispatch(message, wParam, lParam);
}

}  // namespace app
