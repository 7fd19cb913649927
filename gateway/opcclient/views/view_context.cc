/*
 * Holds the menu, cell text and key handling that the views share. ShowContextMenu labels its
 * commands through MenuText, which prefers the frame's own menu and falls back to the fixed table,
 * and HandleViewKey opens that menu indirectly by posting WM_CONTEXTMENU to the view.
 */
#include "gateway/opcclient/views/view_context.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace opcclient::views {
namespace {

// Menu 101 as the program's resource script has it.
const std::map<UINT, std::wstring>& StandardTexts() {
  static const std::map<UINT, std::wstring> texts{
      {kCommandNewConnection, L"新建连接..."},
      {kCommandNewGroup, L"新建组..."},
      {kCommandNewItem, L"新建变量..."},
      {kCommandCut, L"剪切\tCtrl+X"},
      {kCommandCopy, L"复制\tCtrl+C"},
      {kCommandPaste, L"粘贴\tCtrl+V"},
      {kCommandDelete, L"删除\tDel"},
      {kCommandProperties, L"属性..."},
      {kCommandClearMessages, L"清除消息"},
      {kCommandErrorsOnly, L"报警记录"},
      // The connection commands are the context menu's own.
      {kCommandConnect, L"连接"},
      {kCommandDisconnect, L"断开连接"},
      {kCommandReconnect, L"重新连接"},
  };
  return texts;
}

// Searches depth first and takes the first match. An entry with a submenu is only descended into,
// never matched itself, and found is left untouched when the result is false.
bool FindMenuText(HMENU menu, UINT id, std::wstring& found) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (FindMenuText(sub, id, found)) return true;
      continue;
    }
    if (GetMenuItemID(menu, i) != id) continue;
    wchar_t text[128] = {};
    GetMenuStringW(menu, i, text, static_cast<int>(std::size(text)), MF_BYPOSITION);
    found = text;
    return true;
  }
  return false;
}

}  // namespace

std::wstring MenuText(HWND frame, UINT id) {
  std::wstring text;
  if (HMENU menu = frame ? GetMenu(frame) : nullptr; menu && FindMenuText(menu, id, text)) return text;
  auto standard = StandardTexts().find(id);
  return standard != StandardTexts().end() ? standard->second : std::wstring();
}

void CopyCellText(const std::wstring& text, wchar_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return;
  // One character is kept for the terminator. With capacity 4 and a text of "ab" plus a surrogate
  // pair, end starts at 3, the unit before it is a high surrogate, and so only "ab" is copied.
  size_t end = std::min(text.size(), static_cast<size_t>(capacity - 1));
  if (end < text.size() && end > 0 && IS_HIGH_SURROGATE(text[end - 1])) --end;
  text.copy(buffer, end);
  buffer[end] = L'\0';
}

void ShowContextMenu(HWND view, POINT screen, const std::vector<UINT>& commands) {
  HMENU menu = CreatePopupMenu();
  const HWND frame = GetAncestor(view, GA_ROOT);
  for (UINT id : commands) {
    if (id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, id, MenuText(frame, id).c_str());
    }
  }
  // The view passes the menu's WM_INITMENUPOPUP and WM_COMMAND to the frame's route.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, view, nullptr);
  // The menu is attached to no window, so nothing else would free it; TrackPopupMenu has returned
  // by now because the menu is closed.
  DestroyMenu(menu);
}

ScopedImageList LoadViewImages(UINT id, int width) {
  return ScopedImageList(ImageList_LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), width, 0,
                                              RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION));
}

void HandleViewKey(HWND view, HWND owner, WORD key) {
  if (key == VK_RETURN) {
    SendMessageW(owner, WM_COMMAND, MAKEWPARAM(kCommandProperties, 0), 0);
  } else if (key == VK_SPACE) {
    // After the key's character has gone by: the menu's own loop would take it for a choice and
    // close at once.
    PostMessageW(view, WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
  } else if (key == VK_TAB) {
    // Posted, so the focus moves only after the view has finished with this key.
    PostMessageW(owner, kNextViewMessage, 0, 0);
  }
}

}  // namespace opcclient::views
