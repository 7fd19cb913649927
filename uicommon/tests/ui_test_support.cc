/*
 * Backs a memory device context with a bitmap whose pixels can be read directly. Drawing arrives
 * through the context, from a test or from a window answering WM_PRINTCLIENT, and the searches
 * read it back through At.
 */
#include "uicommon/tests/ui_test_support.h"

#include <algorithm>

namespace uicommon::testing {

Picture::Picture(int width, int height) : width_(width), height_(height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc_ = CreateCompatibleDC(nullptr);
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  pixels_ = static_cast<const DWORD*>(bits);
  old_ = SelectObject(dc_, bitmap_);
}

Picture::~Picture() {
  // The bitmap has to leave the context before it can be deleted.
  SelectObject(dc_, old_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

COLORREF Picture::At(int x, int y) const {
  // GDI may batch drawing calls, so they are flushed before the memory is read.
  GdiFlush();
  const DWORD bgr = pixels_[y * width_ + x];
  // The bitmap stores red in the high colour byte, COLORREF in the low one: 0x00C80000 becomes
  // RGB(200, 0, 0).
  return RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
}

void Picture::Print(HWND window) { SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT); }

RECT Picture::BoundsOf(COLORREF color) const {
  // Starts inside out, so the first match sets all four sides; right and bottom lie one past the
  // last match, so a right of 0 means none.
  RECT bounds{width_, height_, 0, 0};
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (At(x, y) == color) {
        bounds.left = std::min<LONG>(bounds.left, x);
        bounds.top = std::min<LONG>(bounds.top, y);
        bounds.right = std::max<LONG>(bounds.right, x + 1);
        bounds.bottom = std::max<LONG>(bounds.bottom, y + 1);
      }
  if (bounds.right == 0) return RECT{};
  return bounds;
}

bool Picture::Contains(COLORREF color) const { return BoundsOf(color).right != 0; }

}  // namespace uicommon::testing
