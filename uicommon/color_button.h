// CColorButton: an owner-drawn push button with seven colours, all taken from the system colours
// when it is made: text, face, disabled face, light, highlight, shadow and dark shadow. SetColors
// changes text and face and repaints; the tool bars show the link state with it.
//
// The parent passes its WM_DRAWITEM on (platform/app windows do: kReflectedDrawItem); the button
// also draws itself for WM_PRINTCLIENT, so its picture can be taken without a screen.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include <windows.h>

namespace uicommon {

struct ColorButtonColors {
  COLORREF text;
  COLORREF face;
  COLORREF disabledFace;
  COLORREF light;
  COLORREF highlight;
  COLORREF shadow;
  COLORREF darkShadow;
  static ColorButtonColors FromSystem();
};

enum ColorButtonState : unsigned {
  kButtonNormal = 0,
  kButtonPressed = 1,
  kButtonFocused = 2,
  kButtonDefault = 4,
  kButtonDisabled = 8,
};

// The whole picture of a button in `rect` of `dc`, in the button's current font.
void DrawColorButton(HDC dc, const RECT& rect, const ColorButtonColors& colors, unsigned state,
                     const std::wstring& caption);

class CColorButton {
 public:
  CColorButton() = default;
  ~CColorButton();
  CColorButton(const CColorButton&) = delete;
  CColorButton& operator=(const CColorButton&) = delete;

  // Creates the button as a child of `parent` with `id` (its command) over `rect`.
  bool Create(HWND parent, const std::string& caption, const RECT& rect, UINT id);
  HWND hwnd() const { return hwnd_; }

  void SetColors(COLORREF text, COLORREF face);
  const ColorButtonColors& colors() const { return colors_; }
  // The state drawn now, from the button's own state, focus and style.
  unsigned State() const;

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);
  void Draw(HDC dc, const RECT& rect, unsigned state) const;

  HWND hwnd_ = nullptr;
  ColorButtonColors colors_ = ColorButtonColors::FromSystem();
};

}  // namespace uicommon
