// The image lists of the receiver's views: a bitmap resource of the program cut into cells,
// magenta transparent.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

namespace views {

HIMAGELIST LoadViewImages(UINT bitmap, int cellWidth, int grow);
// `text` into a control's buffer of `capacity` characters, cut to fit.
void CopyCellText(const std::wstring& text, wchar_t* buffer, int capacity);

}  // namespace views
