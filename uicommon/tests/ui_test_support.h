// Pictures of controls without a screen: a control draws itself into a 32-bit memory bitmap
// (WM_PRINTCLIENT) whose pixels the test reads.
#pragma once

#include <functional>
#include <vector>

#include <windows.h>

namespace uicommon::testing {

class Picture {
 public:
  Picture(int width, int height);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  COLORREF At(int x, int y) const;
  // Fills the picture from `window`'s own painting.
  void Print(HWND window);
  // The smallest rectangle holding every pixel of `color`; empty when there is none.
  RECT BoundsOf(COLORREF color) const;
  bool Contains(COLORREF color) const;

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const DWORD* pixels_ = nullptr;
};

}  // namespace uicommon::testing
