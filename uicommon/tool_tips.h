// Tooltip windows of the views of both programs.
#pragma once

#include <windows.h>

namespace uicommon {

// A tooltip window without an owner. An owned tooltip is a topmost popup of the main window, and
// some window managers then place the main window below its popups instead of making it topmost
// itself, so "always on top" and the hot key's topmost show would not hold; the views' tooltips
// therefore stand alone and are destroyed by their views.
HWND MakeUnownedToolTip(DWORD style);

// Gives `tree` an unowned tooltip in place of its own (see above). The view calls
// TakeTreeToolTip before the tree goes.
void UseUnownedTreeToolTip(HWND tree);
// Takes the tooltip from `tree` and destroys it.
void TakeTreeToolTip(HWND tree);

}  // namespace uicommon
