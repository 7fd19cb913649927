/*
 * Takes over the painting of a static control by subclassing it, whether the control was made here
 * or belongs to a dialog. Create makes a window and hands it to Attach, so both ways share one
 * hook; `owned_` records which of them has to destroy the window. The setters store a colour and
 * invalidate, or pass text and font on to the window, and Paint reads all of it back when it
 * draws.
 */
#include "uicommon/color_static.h"

#include <commctrl.h>

#include "platform/text/text_convert.h"
#include "platform/win/scoped_handle.h"

namespace uicommon {

CColorStatic::~CColorStatic() {
  if (!hwnd_) return;
  RemoveWindowSubclass(hwnd_, &SubclassProc, 1);
  // An attached control stays with its dialog and merely loses the subclass.
  if (owned_) DestroyWindow(hwnd_);
}

bool CColorStatic::Create(HWND parent, const std::string& text, const RECT& rect, UINT id) {
  HWND control = CreateWindowExW(0, L"STATIC", text::ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, rect.left,
                                 rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!control || !Attach(control)) return false;
  // Set after Attach has succeeded, since Attach itself leaves the control with its present owner.
  owned_ = true;
  return true;
}

bool CColorStatic::Attach(HWND control) {
  // An object serves one control: a second call returns false and keeps the first.
  if (hwnd_ || !control) return false;
  hwnd_ = control;
  return SetWindowSubclass(hwnd_, &SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

void CColorStatic::SetText(const std::string& text) { text::SetWindowTextUtf8(hwnd_, text); }

void CColorStatic::SetTextColor(COLORREF color) {
  text_ = color;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void CColorStatic::SetBackgroundColor(COLORREF color) {
  background_ = color;
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// The control stores the font itself; Paint gets it back with WM_GETFONT.
void CColorStatic::SetFont(HFONT font) { SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

void CColorStatic::Paint(HDC dc) const {
  RECT rect{};
  GetClientRect(hwnd_, &rect);
  win::ScopedGdiObject brush(CreateSolidBrush(background_));
  FillRect(dc, &rect, static_cast<HBRUSH>(brush.get()));
  const int length = GetWindowTextLengthW(hwnd_);
  std::wstring text(length + 1, L'\0');
  GetWindowTextW(hwnd_, text.data(), length + 1);
  text.resize(length);
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  // The leading :: is needed, because inside the class the plain name means the member with one
  // argument.
  const COLORREF oldColor = ::SetTextColor(dc, text_);
  // DT_NOPREFIX draws an ampersand as it is instead of underlining the next character.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  ::SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK CColorStatic::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR selfPointer) {
  auto* self = reinterpret_cast<const CColorStatic*>(selfPointer);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also validates the window; without it Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(hwnd, &paint);
      self->Paint(dc);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      self->Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return TRUE;  // painted whole in WM_PAINT
    default:
      return DefSubclassProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace uicommon
