/*
 * Shows the modal login dialog and returns the confirmed credentials. DoModal passes this through
 * lParam, and DialogProc keeps the pointer in DWLP_USER to reach the object from later messages.
 * OnInitDialog fills the fields from credentials_ and OnConfirm writes them back, so a cancelled
 * dialog leaves credentials_ as it was.
 */
#include "gateway/uplink/user_login.h"

#include <string>

#include "gateway/uplink/uplink_resource.h"
#include "platform/app/dialogs.h"
#include "platform/text/text_convert.h"

namespace uplink {

std::optional<Credentials> CUserLogin::DoModal(HWND owner) {
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_USER_LOGIN), owner,
                                         &CUserLogin::DialogProc, reinterpret_cast<LPARAM>(this));
  // DialogBoxParamW returns 0 or -1 when it cannot show the dialog, so a failure counts as
  // cancelled.
  if (result != IDOK) return std::nullopt;
  return credentials_;
}

INT_PTR CALLBACK CUserLogin::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    reinterpret_cast<CUserLogin*>(lParam)->OnInitDialog(dialog);
    return TRUE;
  }
  auto* self = reinterpret_cast<CUserLogin*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no pointer is stored yet.
  if (!self || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_LOGIN_CONFIRM:
    case IDOK:  // Enter
      if (self->OnConfirm(dialog)) EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

void CUserLogin::OnInitDialog(HWND dialog) {
  text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_FACTORY_CODE), credentials_.factoryCode);
  text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_USER_NAME), credentials_.userName);
}

bool CUserLogin::OnConfirm(HWND dialog) {
  std::wstring code = text::ToWide(text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_FACTORY_CODE)));
  // Cut before the empty check and before storing: "ABCDEFGHIJK" is kept as "ABCDEFGHI".
  if (code.size() > kMaxFactoryCodeChars) code.resize(kMaxFactoryCodeChars);
  const std::string user = text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_LOGIN_USER_NAME));
  if (code.empty() || user.empty()) {
    app::ShowMessageBox(dialog, kLoginIncompleteText, kLoginCaption, MB_OK | MB_ICONWARNING);
    return false;
  }
  credentials_ = {text::ToNarrow(code), user};
  return true;
}

}  // namespace uplink
