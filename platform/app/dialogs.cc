/*
 * Wraps the Windows message box, file dialogs and property sheets, converting UTF-8 texts to the
 * wide strings they take. The file dialogs share one routine that differs only in flags and in the
 * function called. For a sheet, DoModal passes each PropertyPage pointer through the page's
 * lParam, and PageProc stores it in the dialog window to forward later messages to that object.
 */
#include "platform/app/dialogs.h"

#include <commctrl.h>
#include <commdlg.h>
#include <prsht.h>

#include "platform/text/text_convert.h"

namespace app {

int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  return MessageBoxW(owner, text::ToWide(text).c_str(), text::ToWide(caption).c_str(), type);
}

// "A|*.a|" becomes A, NUL, *.a, NUL and then two more NULs, so the list is properly ended even if
// the last '|' was left out.
std::wstring FileDialogFilter(std::string_view filter) {
  std::wstring wide = text::ToWide(filter);
  for (wchar_t& c : wide)
    if (c == L'|') c = L'\0';
  wide.push_back(L'\0');
  wide.push_back(L'\0');
  return wide;
}

// Either kind of slash separates; a bare file name gives an empty string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

namespace {

std::optional<std::wstring> ShowFileDialog(HWND owner, const FileDialogOptions& options, bool open) {
  const std::wstring filter = FileDialogFilter(options.filter);
  const std::wstring extension = text::ToWide(options.defaultExtension);
  std::wstring file(32768, L'\0');
  // copy() adds no terminator; stopping one short of the zero-filled buffer's end leaves one in
  // place for a name of any length.
  options.initialName.copy(file.data(), std::min(options.initialName.size(), file.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = options.initialFolder.empty() ? nullptr : options.initialFolder.c_str();
  dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (open ? OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST : OFN_OVERWRITEPROMPT);
  const BOOL chosen = open ? GetOpenFileNameW(&dialog) : GetSaveFileNameW(&dialog);
  // Zero means cancelled or failed; callers cannot tell which.
  if (!chosen) return std::nullopt;
  file.resize(wcsnlen(file.c_str(), file.size()));
  return file;
}

}  // namespace

std::optional<std::wstring> ShowOpenFileDialog(HWND owner, const FileDialogOptions& options) {
  return ShowFileDialog(owner, options, true);
}

std::optional<std::wstring> ShowSaveFileDialog(HWND owner, const FileDialogOptions& options) {
  return ShowFileDialog(owner, options, false);
}

INT_PTR CALLBACK PropertyPage::PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The sheet passes its PROPSHEETPAGEW here, whose lParam is the object set in DoModal.
    // Messages that come before this one find no stored pointer and get FALSE.
    auto* page = reinterpret_cast<PropertyPage*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->hwnd_ = hwnd;
    page->OnInitDialog();
    return TRUE;
  }
  auto* page = reinterpret_cast<PropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!page) return FALSE;
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY) {
    // A dialog procedure returns a notification's result through DWLP_MSGRESULT; the TRUE below
    // only says that the message was handled.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, page->OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE);
    return TRUE;
  }
  if (message == WM_DESTROY) page->hwnd_ = nullptr;
  return page->OnMessage(message, wParam, lParam) ? TRUE : FALSE;
}

INT_PTR PropertySheetDialog::DoModal(HWND owner) {
  std::vector<PROPSHEETPAGEW> pages;
  for (PropertyPage* page : pages_) {
    PROPSHEETPAGEW sheetPage{};
    sheetPage.dwSize = sizeof(sheetPage);
    sheetPage.hInstance = GetModuleHandleW(nullptr);
    sheetPage.pszTemplate = MAKEINTRESOURCEW(page->templateId());
    sheetPage.pfnDlgProc = &PropertyPage::PageProc;
    sheetPage.lParam = reinterpret_cast<LPARAM>(page);
    if (!page->title().empty()) {
      // Kept in the page object because pszTitle is a bare pointer: a string local to this block
      // would be gone before PropertySheetW reads it.
      page->wideTitle_ = text::ToWide(page->title());
      sheetPage.dwFlags |= PSP_USETITLE;
      sheetPage.pszTitle = page->wideTitle_.c_str();
    }
    pages.push_back(sheetPage);
  }
  const std::wstring caption = text::ToWide(caption_);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof(header);
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  header.hwndParent = owner;
  header.hInstance = GetModuleHandleW(nullptr);
  header.pszCaption = caption.c_str();
  header.nPages = static_cast<UINT>(pages.size());
  header.ppsp = pages.data();
  const INT_PTR result = PropertySheetW(&header);
  // Cancelling gives 0 and a failure -1, so both come back as IDCANCEL.
  return result > 0 ? IDOK : IDCANCEL;
}

}  // namespace app
