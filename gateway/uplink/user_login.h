// CUserLogin: the login dialog (resource 214, "登录"): factory code (edit 123) and user name
// (edit 122), "确定" (1090) and "取消". "确定" cuts a factory code longer than nine characters to
// its first nine and closes the dialog only when both fields are filled; otherwise it says
// "请检查填写是否完整！" and stays open.
//
// Threads: the user-interface thread (modal: it runs its own message loop until closed).
#pragma once

#include <optional>

#include <windows.h>

#include "gateway/uplink/uplink_host.h"

namespace uplink {

inline constexpr const char* kLoginCaption = "登录";
inline constexpr const char* kLoginIncompleteText = "请检查填写是否完整！";
inline constexpr std::size_t kMaxFactoryCodeChars = 9;

class CUserLogin {
 public:
  explicit CUserLogin(Credentials start) : credentials_(std::move(start)) {}

  // Shows the dialog of this program's resources; the confirmed pair, or nothing when cancelled.
  std::optional<Credentials> DoModal(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog(HWND dialog);
  // "确定": true when the dialog may close.
  bool OnConfirm(HWND dialog);

  Credentials credentials_;
};

}  // namespace uplink
