// TrayIcon: a main window's icon in the notification area, identifier 1000, reporting mouse
// messages as WM_USER + 100 to its window. Its picture shows the link state: 1 (no link, also any
// unknown number), 2 (linked, run mode), 3 (linked, configuration mode); each program names the
// icon resources of the three.
//
// CTrayPresence: what both programs do around it: the window hides to the tray instead of closing,
// comes back topmost from the tray menu or the hot key, and gives the icon and the hot key back
// when it is destroyed.
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include <windows.h>

namespace uicommon {

struct TrayPictures {
  UINT idle;
  UINT linked;
  UINT configuring;
};

class TrayIcon {
 public:
  static constexpr UINT kId = 1000;
  static constexpr UINT kCallbackMessage = WM_USER + 100;
  // The tip holds at most this many bytes in the ANSI code page.
  static constexpr size_t kTipBytes = 15;

  TrayIcon() = default;
  ~TrayIcon() { Delete(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void Attach(HWND owner, const std::wstring& tip, const TrayPictures& pictures);
  // Adds the icon with the picture when the flag is clear (and sets it), else changes the picture.
  // The shell's answers are ignored: a desktop without a notification area still runs the program.
  void SetPicture(int picture);
  // Forgets that the icon was added, so the next picture adds it again (it may have been lost
  // with a restart of the desktop shell).
  void ClearFlag() { added_ = false; }
  void Delete();

  bool added() const { return added_; }
  int picture() const { return picture_; }
  const std::wstring& tip() const { return tip_; }

  UINT IconResourceOf(int picture) const;
  // `text` cut to at most `bytes` bytes of the ANSI code page, never inside a character.
  static std::wstring CutToAnsiBytes(const std::wstring& text, size_t bytes);

 private:
  HWND owner_ = nullptr;
  std::wstring tip_;
  TrayPictures pictures_{};
  bool added_ = false;
  int picture_ = 0;
};

class CTrayPresence {
 public:
  CTrayPresence() = default;
  CTrayPresence(const CTrayPresence&) = delete;
  CTrayPresence& operator=(const CTrayPresence&) = delete;

  // Adds the icon with picture 1 and registers Ctrl+`key` under a global atom of `hotKeyName`.
  // Another program may own the key: the window then runs without its hot key.
  void Attach(HWND window, const std::wstring& tip, const TrayPictures& pictures, const wchar_t* hotKeyName,
              UINT key);
  // The icon and the hot key are given back (the window's destroy message).
  void Detach();

  bool IsHotKey(WPARAM id) const { return hotKeyAtom_ != 0 && id == hotKeyAtom_; }
  // Shown, the icon added again, topmost.
  void ShowFromTray();
  // Hidden, and no longer topmost; whatever the program does goes on.
  void HideToTray();
  // A double click of the left button opens the menu `trayMenu`; of the right one shows the
  // window; every other mouse message, and one of another icon, does nothing.
  void OnTrayMouse(WPARAM id, LPARAM mouseMessage, UINT trayMenu);

  TrayIcon& icon() { return icon_; }
  const TrayIcon& icon() const { return icon_; }
  bool hotKeyRegistered() const { return hotKeyRegistered_; }

 private:
  HWND window_ = nullptr;
  TrayIcon icon_;
  ATOM hotKeyAtom_ = 0;
  bool hotKeyRegistered_ = false;
};

}  // namespace uicommon
