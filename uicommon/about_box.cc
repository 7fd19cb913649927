/*
 * Runs a modal dialog and passes its procedure the address of the caller's list, from which
 * WM_INITDIALOG fills the controls before the dialog is shown.
 */
#include "uicommon/about_box.h"

#include "platform/text/text_convert.h"

namespace uicommon {
namespace {

INT_PTR CALLBACK AboutBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      for (const AboutText& entry : *reinterpret_cast<const std::vector<AboutText>*>(lParam))
        text::SetWindowTextUtf8(GetDlgItem(dialog, entry.control), entry.text);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

// The list can go by address because DialogBoxParamW returns after the dialog has closed, so
// `texts` outlives its use there.
void ShowAboutBox(HWND owner, UINT dialog, const std::vector<AboutText>& texts) {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialog), owner, &AboutBoxProc,
                  reinterpret_cast<LPARAM>(&texts));
}

}  // namespace uicommon
