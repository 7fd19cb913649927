/*
 * Fills a pane with one child window that paints its own title: the name travels as window text,
 * so the window procedure keeps no state. OnCreate makes sure the class exists, then creates the
 * child and sets it as the view's content.
 */
#include "gateway/shell/pane_placeholder.h"

#include "platform/text/text_convert.h"

namespace shell {
namespace {

LRESULT CALLBACK PlaceholderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  RECT rect{};
  GetClientRect(hwnd, &rect);
  FillRect(dc, &rect, GetSysColorBrush(COLOR_APPWORKSPACE));
  wchar_t name[128] = {};
  GetWindowTextW(hwnd, name, 128);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(dc, name, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, old);
  EndPaint(hwnd, &paint);
  return 0;
}

// Registering a name twice fails, so a second placeholder finds the class here and reuses it.
bool RegisterPlaceholderClass() {
  WNDCLASSEXW existing{sizeof(existing)};
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kPanePlaceholderClass, &existing)) return true;
  WNDCLASSEXW cls{sizeof(cls)};
  // A change of width or height repaints the whole window, since the centred name moves with its
  // size.
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = &PlaceholderProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.lpszClassName = kPanePlaceholderClass;
  return RegisterClassExW(&cls) != 0;
}

}  // namespace

bool CPanePlaceholder::OnCreate() {
  if (!RegisterPlaceholderClass()) return false;
  HWND content = CreateWindowExW(0, kPanePlaceholderClass, text::ToWide(standsFor_).c_str(), WS_CHILD | WS_VISIBLE,
                                 0, 0, 10, 10, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SetContent(content);
  return content != nullptr;
}

}  // namespace shell
