// CFTLogin: the data-centre login dialog (resource 120, "数据中心工厂创建"): the centre code
// (edit 121) and the user name (edit 122), taken as typed when "确定" (123) is pressed.
//
// Threads: the user-interface thread (modal: it runs its own message loop).
#pragma once

#include <windows.h>

#include "receiver/downlink/downlink.h"

namespace harlin {

class CFTLogin : public downlink::ILoginDialog {
 public:
  explicit CFTLogin(HWND owner) : owner_(owner) {}
  bool Confirm(downlink::LoginCredentials& values) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  HWND owner_;
  downlink::LoginCredentials* values_ = nullptr;
};

}  // namespace harlin
