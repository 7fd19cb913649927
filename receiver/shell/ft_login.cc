/*
 * Runs a modal dialog over credentials that the caller owns. Confirm lends the structure to the
 * object while the dialog is open, and the static window procedure gets back to the object through
 * a pointer kept in the dialog itself. The fields are filled from the structure at the start and
 * written back only on OK, so a cancelled dialog leaves it unchanged.
 */
#include "receiver/shell/ft_login.h"

#include "platform/text/text_convert.h"
#include "receiver/shell/resource.h"

namespace harlin {

bool CFTLogin::Confirm(downlink::LoginCredentials& values) {
  values_ = &values;
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FTLOGIN), owner_, &DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  values_ = nullptr;
  // A dialog that could not be created returns 0 or -1, so failure reads as a cancel.
  return result == IDOK;
}

INT_PTR CALLBACK CFTLogin::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Windows sends some messages, such as WM_SETFONT, before this one; they find a null pointer,
    // hence the test of self below.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<CFTLogin*>(lParam);
    text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_CENTRE_CODE), self->values_->centreCode);
    text::SetWindowTextUtf8(GetDlgItem(dialog, IDC_USER_NAME), self->values_->userName);
    return TRUE;
  }
  auto* self = reinterpret_cast<CFTLogin*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (message != WM_COMMAND || !self) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_LOGIN_OK:
    case IDOK:
      // Taken as typed: the hints beside the fields are advice only.
      self->values_->centreCode = text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_CENTRE_CODE));
      self->values_->userName = text::GetWindowTextUtf8(GetDlgItem(dialog, IDC_USER_NAME));
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace harlin
