/*
 * Replaces a tree view's built-in tooltip with a separately created one and destroys it on
 * teardown. The old tooltip is destroyed only after the swap; if creation fails, the tree keeps
 * its own.
 */
#include "uicommon/tool_tips.h"

#include <commctrl.h>

namespace uicommon {

HWND MakeUnownedToolTip(DWORD style) {
  return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void UseUnownedTreeToolTip(HWND tree) {
  if (HWND tip = MakeUnownedToolTip(TTS_NOPREFIX | TTS_ALWAYSTIP)) {
    if (HWND own = TreeView_SetToolTips(tree, tip)) DestroyWindow(own);
  }
}

void TakeTreeToolTip(HWND tree) {
  if (HWND tip = tree ? TreeView_SetToolTips(tree, nullptr) : nullptr) DestroyWindow(tip);
}

}  // namespace uicommon
