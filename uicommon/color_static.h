// CColorStatic: a static text with settable text colour, background colour and font (the about
// boxes use it). It paints itself: the background filled, the text drawn left-aligned and wrapped.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include <windows.h>

namespace uicommon {

class CColorStatic {
 public:
  CColorStatic() = default;
  ~CColorStatic();
  CColorStatic(const CColorStatic&) = delete;
  CColorStatic& operator=(const CColorStatic&) = delete;

  bool Create(HWND parent, const std::string& text, const RECT& rect, UINT id);
  // Takes over an existing static control (of a dialog).
  bool Attach(HWND control);
  HWND hwnd() const { return hwnd_; }

  void SetText(const std::string& text);
  void SetTextColor(COLORREF color);
  void SetBackgroundColor(COLORREF color);
  // The font is not owned; it must outlive the control.
  void SetFont(HFONT font);

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);
  void Paint(HDC dc) const;

  HWND hwnd_ = nullptr;
  bool owned_ = false;
  COLORREF text_ = GetSysColor(COLOR_WINDOWTEXT);
  COLORREF background_ = GetSysColor(COLOR_BTNFACE);
};

}  // namespace uicommon
