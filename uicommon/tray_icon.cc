/*
 * Keeps a window's notification icon and hot key in step with its showing and hiding. Attach
 * stores the window and tip before the first SetPicture, which does nothing without an owner.
 * After that, one flag decides whether the shell is asked to add the icon or modify it. Detach
 * undoes the registrations while the window handle is still known.
 */
#include "uicommon/tray_icon.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "platform/win/scoped_handle.h"

namespace uicommon {

void TrayIcon::Attach(HWND owner, const std::wstring& tip, const TrayPictures& pictures) {
  owner_ = owner;
  pictures_ = pictures;
  tip_ = CutToAnsiBytes(tip, kTipBytes);
}

UINT TrayIcon::IconResourceOf(int picture) const {
  switch (picture) {
    case 2: return pictures_.linked;
    case 3: return pictures_.configuring;
    default: return pictures_.idle;
  }
}

std::wstring TrayIcon::CutToAnsiBytes(const std::wstring& text, size_t bytes) {
  std::wstring cut;
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair is one character.
    const size_t length = (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size()) ? 2 : 1;
    char ansi[8];
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data() + i, static_cast<int>(length), ansi, sizeof ansi,
                                         nullptr, nullptr);
    // With a limit of 15 and two-byte characters, seven fit (14 bytes); the eighth would make 16,
    // so the loop stops there. A failed conversion also ends the text here.
    if (size <= 0 || used + static_cast<size_t>(size) > bytes) break;
    used += static_cast<size_t>(size);
    cut.append(text, i, length);
    i += length - 1;
  }
  return cut;
}

void TrayIcon::SetPicture(int picture) {
  if (!owner_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner_;
  data.uID = kId;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kCallbackMessage;
  // Shared icons belong to the module: nothing to destroy.
  data.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IconResourceOf(picture)),
                                             IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                             LR_SHARED));
  // copy writes no terminator; the zeroed structure supplies it, because the last element is left
  // untouched.
  tip_.copy(data.szTip, std::min(tip_.size(), std::size(data.szTip) - 1));
  Shell_NotifyIconW(added_ ? NIM_MODIFY : NIM_ADD, &data);
  added_ = true;
  picture_ = picture;
}

void TrayIcon::Delete() {
  if (!owner_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner_;
  data.uID = kId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  // The owner stays set, so a later SetPicture would add the icon again.
  added_ = false;
}

void CTrayPresence::Attach(HWND window, const std::wstring& tip, const TrayPictures& pictures,
                           const wchar_t* hotKeyName, UINT key) {
  window_ = window;
  icon_.Attach(window, tip, pictures);
  icon_.SetPicture(1);
  hotKeyAtom_ = GlobalAddAtomW(hotKeyName);
  // The atom doubles as the hot key's identifier, which IsHotKey compares. If registration fails,
  // the atom is still held until Detach.
  hotKeyRegistered_ = hotKeyAtom_ != 0 && RegisterHotKey(window, hotKeyAtom_, MOD_CONTROL, key);
}

void CTrayPresence::Detach() {
  icon_.Delete();
  // Unregister first: the atom is the identifier needed here, and it is zeroed below so a second
  // Detach skips both steps.
  if (hotKeyRegistered_) UnregisterHotKey(window_, hotKeyAtom_);
  hotKeyRegistered_ = false;
  if (hotKeyAtom_ != 0) GlobalDeleteAtom(hotKeyAtom_);
  hotKeyAtom_ = 0;
}

void CTrayPresence::ShowFromTray() {
  ShowWindow(window_, SW_SHOW);
  // Must precede SetPicture, which would otherwise ask to modify an icon the shell may have lost.
  icon_.ClearFlag();
  icon_.SetPicture(1);
  SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CTrayPresence::HideToTray() {
  SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(window_, SW_HIDE);
}

void CTrayPresence::OnTrayMouse(WPARAM id, LPARAM mouseMessage, UINT trayMenu) {
  if (id != TrayIcon::kId) return;
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    win::ScopedMenu menu(LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(trayMenu)));
    if (!menu) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only while our window is in the foreground.
    SetForegroundWindow(window_);
    // Without TPM_RETURNCMD, the chosen item reaches the window as WM_COMMAND.
    TrackPopupMenu(GetSubMenu(menu.get(), 0), TPM_RIGHTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window_,
                   nullptr);
    // Forces a switch back to this window's queue, so that the menu does not vanish at once when
    // opened again.
    PostMessageW(window_, WM_NULL, 0, 0);
  } else if (mouseMessage == WM_RBUTTONDBLCLK) {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }
}

}  // namespace uicommon
