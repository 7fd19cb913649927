/*
 * Creates a message-only window and routes its messages to the object's handler. The object's
 * address travels as the creation parameter into the window's user data, where WindowProc looks it
 * up for each message.
 */
#include "platform/win/message_window.h"

namespace win {
namespace {

const wchar_t kClassName[] = L"FerrowMessageWindow";

ATOM RegisterMessageWindowClass(WNDPROC proc) {
  // Registration runs on the first call only; its result, even a failed 0, is kept for later
  // windows.
  static const ATOM atom = [proc] {
    WNDCLASSEXW cls{sizeof(cls)};
    cls.lpfnWndProc = proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kClassName;
    return RegisterClassExW(&cls);
  }();
  return atom;
}

}  // namespace

MessageWindow::MessageWindow(Handler handler) : handler_(std::move(handler)) {
  if (!RegisterMessageWindowClass(&WindowProc)) return;
  window_.reset(CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this));
}

MessageWindow::~MessageWindow() {
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);  // no handler calls while dying
}

bool MessageWindow::Post(UINT message, WPARAM wParam, LPARAM lParam) const {
  return window_ && PostMessageW(window_.get(), message, wParam, lParam);
}

LRESULT CALLBACK MessageWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Earlier messages find a null pointer and get the default answer. From here on the handler is
  // called, even before CreateWindowExW returns and window_ is set.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (self && self->handler_ && self->handler_(message, wParam, lParam, result)) return result;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace win
