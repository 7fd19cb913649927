/*
 * Loads the views' bitmap strips as image lists and copies cell text into buffers that the
 * controls own.
 */
#include "receiver/views/view_images.h"

#include <algorithm>

namespace views {

HIMAGELIST LoadViewImages(UINT bitmap, int cellWidth, int grow) {
  return ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmap), cellWidth, grow, RGB(255, 0, 255),
                              IMAGE_BITMAP, LR_CREATEDIBSECTION);
}

void CopyCellText(const std::wstring& text, wchar_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  // One place is kept for the terminator: "12345" into a capacity of 4 gives "123".
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
  text.copy(buffer, count);
  buffer[count] = L'\0';
}

}  // namespace views
