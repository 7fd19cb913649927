#include "gateway/opcclient/dialogs/dialog_support.h"

#include <commctrl.h>

#include <cstdarg>
#include <cstdio>
#include <map>

#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "platform/text/text_convert.h"

namespace opcclient::dialogs {

INT_PTR ModalDialog::DoModal(HWND owner) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner, &ModalDialog::Proc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK ModalDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<ModalDialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    dialog->hwnd_ = hwnd;
    dialog->OnInitDialog();
    return TRUE;
  }
  auto* dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!dialog) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id == IDOK) {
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

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void SetChecked(HWND dialog, int id, bool checked) {
  CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

std::string LoadText(UINT id) {
  const wchar_t* chars = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&chars), 0);
  if (length <= 0 || !chars) return {};
  return text::ToNarrow(std::wstring_view(chars, static_cast<size_t>(length)));
}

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
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

namespace {

// Picture `bitmap` with its magenta pixels in `background`. Made once per picture and kept for
// the program's life: buttons of many dialogs share them.
HBITMAP ButtonPicture(UINT bitmap, COLORREF background) {
  static std::map<UINT, HBITMAP> pictures;  // user-interface thread only
  auto found = pictures.find(bitmap);
  if (found != pictures.end()) return found->second;
  auto picture = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmap), IMAGE_BITMAP,
                                                 0, 0, LR_CREATEDIBSECTION));
  DIBSECTION section{};
  if (picture && GetObjectW(picture, sizeof(section), &section) == sizeof(section) &&
      section.dsBm.bmBitsPixel == 24 && section.dsBm.bmBits) {
    const COLORREF face = background;
    auto* rows = static_cast<BYTE*>(section.dsBm.bmBits);
    for (int y = 0; y < section.dsBm.bmHeight; ++y) {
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

HWND AddButtonTips(HWND dialog, const std::vector<std::pair<int, const wchar_t*>>& tips) {
  HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  if (!tooltip) return nullptr;
  for (const auto& [id, tip] : tips) {
    TTTOOLINFOW info{};
    info.cbSize = sizeof(info);
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = dialog;
    info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, id));
    info.lpszText = const_cast<wchar_t*>(tip);
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }
  return tooltip;
}

CKInterfacesPage::CKInterfacesPage(std::vector<InterfaceRow> rows)
    : app::PropertyPage(IDD_INTERFACES), rows_(std::move(rows)) {}

void CKInterfacesPage::OnInitDialog() {
  HWND list = GetDlgItem(hwnd(), IDC_INTERFACE_LIST);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  const struct {
    const wchar_t* title;
    int width;
  } columns[] = {{L"Interface", 200}, {L"Required", 75}, {L"Supported", 75}};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(columns[i].title);
    column.cx = columns[i].width;
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  int row = 0;
  for (const InterfaceRow& entry : rows_) {
    std::wstring name = text::ToWide(entry.name);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = name.data();
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const wchar_t* cells[] = {entry.required ? L"Yes" : L"No", entry.supported ? L"Yes" : L"No"};
    for (int column = 1; column <= 2; ++column) {
      item.iSubItem = column;
      item.pszText = const_cast<wchar_t*>(cells[column - 1]);
      SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    }
    ++row;
  }
}

}  // namespace opcclient::dialogs
