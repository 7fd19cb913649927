// TrayIcon: the main window's icon in the notification area, identifier 1000, reporting mouse
// messages as WM_USER + 100 to its window. Its picture shows the link state: 1 (no link, also any
// unknown number), 2 (linked, run mode), 3 (linked, configuration mode).
//
// Threads: the user-interface thread.
#pragma once

#include <string>

#include <windows.h>

namespace shell {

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

  void Attach(HWND owner, const std::wstring& tip);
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

  static UINT IconResourceOf(int picture);
  // `text` cut to at most `bytes` bytes of the ANSI code page, never inside a character.
  static std::wstring CutToAnsiBytes(const std::wstring& text, size_t bytes);

 private:
  HWND owner_ = nullptr;
  std::wstring tip_;
  bool added_ = false;
  int picture_ = 0;
};

}  // namespace shell
