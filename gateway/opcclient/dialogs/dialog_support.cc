/*
 * Gives the dialogs a common base class and their control helpers. DoModal passes the object
 * through the creation parameter to a shared procedure, which stores it in the window and then
 * turns messages into calls of the virtual handlers. The free functions move UTF-8 text in and out
 * of Win32 controls, build messages, cache button pictures and fill lists. The data type functions
 * work together by position: filling, reading and selecting rely on the order of DataTypeChoices.
 */
#include "gateway/opcclient/dialogs/dialog_support.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "gateway/opcclient/core/data_type_names.h"
#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {

// Blocks until EndDialog and returns its code, IDOK or IDCANCEL; a dialog that cannot be created
// gives neither. The window keeps a plain pointer to the object, which must live through the call.
INT_PTR ModalDialog::DoModal(HWND owner) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, &ModalDialog::Proc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK ModalDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<ModalDialog*>(lParam);
    // The pointer and hwnd_ are set before OnInitDialog, whose writes to controls can send
    // WM_COMMAND back into this procedure.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    dialog->hwnd_ = hwnd;
    dialog->OnInitDialog();
    return TRUE;
  }
  auto* dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet.
  if (!dialog) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id == IDOK) {
        // A false OnOk keeps the dialog open for correction; Cancel cannot be refused.
        if (dialog->OnOk()) EndDialog(hwnd, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        dialog->OnCancel();
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
      }
      return dialog->OnCommand(id, HIWORD(wParam)) ? TRUE : FALSE;
    }
    case WM_NOTIFY:
      return dialog->OnNotify(reinterpret_cast<NMHDR*>(lParam)) ? TRUE : FALSE;
    case WM_DESTROY:
      dialog->OnOtherMessage(message, wParam, lParam);
      // The object outlives its window, so results the caller needs must be in members by now.
      dialog->hwnd_ = nullptr;
      return FALSE;
    default:
      return dialog->OnOtherMessage(message, wParam, lParam) ? TRUE : FALSE;
  }
}

std::string ControlText(HWND dialog, int id) { return text::GetWindowTextUtf8(GetDlgItem(dialog, id)); }

void SetControlText(HWND dialog, int id, std::string_view value) {
  text::SetWindowTextUtf8(GetDlgItem(dialog, id), value);
}

// An indeterminate box counts as not checked.
bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void SetChecked(HWND dialog, int id, bool checked) {
  CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

std::string LoadText(UINT id) {
  const wchar_t* chars = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text instead of copying
  // it. That text need not end in a null, so the length comes from the return value.
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&chars), 0);
  if (length <= 0 || !chars) return {};
  return text::ToNarrow(std::wstring_view(chars, static_cast<size_t>(length)));
}

// Replaces each %1 and leaves other placeholders, such as %2, to the caller. The value is not
// scanned, so a %1 inside it stays as it is.
std::string ReplacePlaceholder(std::string_view format, std::string_view value) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '1') {
      out += value;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures but uses up its argument list, so it gets the copy and args
  // is left for the second.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The limit counts the terminator, which falls on the string's own closing null: "0x%08X" gives
  // length 10 and limit 11.
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

namespace {

// Picture `bitmap` with its magenta pixels in `background`. Made once per picture and kept for
// the program's life: buttons of many dialogs share them.
HBITMAP ButtonPicture(UINT bitmap, COLORREF background) {
  // The bitmap number alone is the key, so the first call fixes the background; ask for a given
  // bitmap with one background throughout.
  static std::map<UINT, HBITMAP> pictures;  // user-interface thread only
  auto found = pictures.find(bitmap);
  if (found != pictures.end()) return found->second;
  auto picture = static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  DIBSECTION section{};
  // The loop below steps 3 bytes per pixel, so a picture of another depth is kept unchanged.
  if (picture && GetObjectW(picture, sizeof(section), &section) == sizeof(section) && section.dsBm.bmBitsPixel == 24 &&
      section.dsBm.bmBits) {
    const COLORREF face = background;
    auto* rows = static_cast<BYTE*>(section.dsBm.bmBits);
    for (int y = 0; y < section.dsBm.bmHeight; ++y) {
      // Rows are padded to a multiple of 4 bytes: 17 pixels take 51 bytes, but the next row starts
      // at 52.
      BYTE* pixel = rows + static_cast<size_t>(y) * section.dsBm.bmWidthBytes;
      for (int x = 0; x < section.dsBm.bmWidth; ++x, pixel += 3) {
        if (pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255) {  // blue, green, red
          pixel[0] = GetBValue(face);
          pixel[1] = GetGValue(face);
          pixel[2] = GetRValue(face);
        }
      }
    }
  }
  pictures[bitmap] = picture;
  return picture;
}

}  // namespace

void SetButtonPicture(HWND dialog, int id, UINT bitmap) {
  if (HBITMAP picture = ButtonPicture(bitmap, GetSysColor(COLOR_BTNFACE))) {
    SendDlgItemMessageW(dialog, id, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  }
}

// A greyed value of 0 means there is no separate picture, and the disabled button keeps the normal
// one.
void EnableButton(HWND dialog, int id, bool enabled, UINT bitmap, UINT greyed) {
  EnableWindow(GetDlgItem(dialog, id), enabled);
  if (enabled || greyed == 0) {
    SetButtonPicture(dialog, id, bitmap);
    return;
  }
  // A disabled button draws its picture embossed, taking white as the background: the greyed
  // picture on white keeps its shape.
  if (HBITMAP picture = ButtonPicture(greyed, RGB(255, 255, 255))) {
    SendDlgItemMessageW(dialog, id, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  }
}

// The dialog owns the tooltip window, which is destroyed with it. Null means it could not be
// created.
HWND AddButtonTips(HWND dialog, const std::vector<std::pair<int, const wchar_t*>>& tips) {
  HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tooltip) return nullptr;
  for (const auto& [id, tip] : tips) {
    TTTOOLINFOW info{};
    info.cbSize = sizeof(info);
    // uId holds a window handle instead of a number, and the tooltip subclasses the button to see
    // the mouse, so the dialog need not relay messages.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = dialog;
    info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, id));
    info.lpszText = const_cast<wchar_t*>(tip);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
  return tooltip;
}

// The rows are kept in the page because the list control does not exist until OnInitDialog.
CKInterfacesPage::CKInterfacesPage(std::vector<InterfaceRow> rows)
    : app::PropertyPage(IDD_INTERFACES), rows_(std::move(rows)) {}

void CKInterfacesPage::OnInitDialog() {
  HWND list = GetDlgItem(hwnd(), IDC_INTERFACE_LIST);
  AddListColumns(list, {{L"Interface", 200}, {L"Required", 75}, {L"Supported", 75}});
  for (const InterfaceRow& entry : rows_) {
    AddListRow(list, {entry.name, entry.required ? "Yes" : "No", entry.supported ? "Yes" : "No"});
  }
}

void AddListColumns(HWND list, std::initializer_list<std::pair<const wchar_t*, int>> columns) {
  // Mask and value are the same flag, so other extended styles stay as they are.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  int index = 0;
  for (const auto& [title, width] : columns) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(title);
    column.cx = width;
    SendMessageW(list, LVM_INSERTCOLUMNW, index++, reinterpret_cast<LPARAM>(&column));
  }
}

void AddListRow(HWND list, const std::vector<std::string>& cells) {
  // The count is the index after the last row: with rows 0 to 4 the new one is 5.
  const int row = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (size_t column = 0; column < cells.size(); ++column) {
    std::wstring cell = text::ToWide(cells[column]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = static_cast<int>(column);
    item.pszText = cell.data();
    // Column 0 creates the row and later columns fill its subitems, so it must come first. An
    // empty cells adds no row.
    SendMessageW(list, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, column == 0 ? 0 : row,
                 reinterpret_cast<LPARAM>(&item));
  }
}

// Combo box positions index this list, and the names must be spelled as core::DataTypeName and
// core::DataTypeFromName spell them.
const std::vector<std::string>& DataTypeChoices() {
  static const std::vector<std::string> names = {
      "Native",     "Boolean",      "Byte",        "Byte Array", "Char",       "Char Array", "Word",
      "Word Array", "DWord",        "DWord Array", "Long",       "Long Array", "Float",      "Float Array",
      "Double",     "Double Array", "String",      "Short",      "Short Array"};
  return names;
}

void FillDataTypeList(HWND combo) {
  for (const std::string& name : DataTypeChoices()) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text::ToWide(name).c_str()));
  }
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

VARTYPE SelectedDataType(HWND combo) {
  const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  const auto& names = DataTypeChoices();
  // CB_GETCURSEL gives -1 without a selection, which yields VT_EMPTY.
  if (index < 0 || static_cast<size_t>(index) >= names.size()) return VT_EMPTY;
  return core::DataTypeFromName(names[static_cast<size_t>(index)]);
}

// "Word" selects entry 6; a type whose name is not in the list selects entry 0, "Native".
void SelectDataType(HWND combo, VARTYPE type) {
  const auto& names = DataTypeChoices();
  const auto found = std::find(names.begin(), names.end(), core::DataTypeName(type));
  SendMessageW(combo, CB_SETCURSEL, found == names.end() ? 0 : static_cast<WPARAM>(found - names.begin()), 0);
}

}  // namespace opcclient::dialogs
