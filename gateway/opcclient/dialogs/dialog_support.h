// Small pieces the project dialogs share: a modal dialog over a resource of this program, control
// texts in UTF-8, string-table texts with "%1", and the "Interfaces" page.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app/dialogs.h"

namespace opcclient::dialogs {

// A modal dialog of resource `templateId` of the program. DoModal runs its own message loop on the
// calling thread until EndDialog.
class ModalDialog {
 public:
  explicit ModalDialog(UINT templateId) : templateId_(templateId) {}
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // IDOK, IDCANCEL, or -1 when the dialog could not be made.
  INT_PTR DoModal(HWND owner);
  HWND hwnd() const { return hwnd_; }

 protected:
  virtual void OnInitDialog() {}
  // WM_COMMAND of a control; true when handled. IDOK and IDCANCEL go to OnOk and OnCancel.
  virtual bool OnCommand(WORD /*id*/, WORD /*code*/) { return false; }
  // WM_NOTIFY; true when handled (the result in DWLP_MSGRESULT when it matters).
  virtual bool OnNotify(NMHDR* /*header*/) { return false; }
  // True ends the dialog with IDOK.
  virtual bool OnOk() { return true; }
  virtual void OnCancel() {}
  // Any other message; true when handled.
  virtual bool OnOtherMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  UINT templateId_;
  HWND hwnd_ = nullptr;
};

std::string ControlText(HWND dialog, int id);
void SetControlText(HWND dialog, int id, std::string_view text);
bool IsChecked(HWND dialog, int id);
void SetChecked(HWND dialog, int id, bool checked);

// Text `id` of the program's string table (UTF-8); empty when there is none.
std::string LoadText(UINT id);
// `format` with every "%1" replaced by `value`.
std::string ReplacePlaceholder(std::string_view format, std::string_view value);
// printf into a std::string.
std::string Printf(const char* format, ...);

// A button that shows picture `bitmap` (enabled) or `greyed` (disabled, 0: the same picture).
void SetButtonPicture(HWND dialog, int id, UINT bitmap);
// Enables or disables a picture button and shows its matching picture.
void EnableButton(HWND dialog, int id, bool enabled, UINT bitmap, UINT greyed);

// Tooltips for the picture buttons of `dialog`: pairs of control id and text.
HWND AddButtonTips(HWND dialog, const std::vector<std::pair<int, const wchar_t*>>& tips);

// Report lists: columns of `title` and width in pixels; one row of texts (UTF-8) at the end.
void AddListColumns(HWND list, std::initializer_list<std::pair<const wchar_t*, int>> columns);
void AddListRow(HWND list, const std::vector<std::string>& cells);

// The 19 names of the "Data Type" lists, "Native" first.
const std::vector<std::string>& DataTypeChoices();
// A drop-down list of the data type names, "Native" selected.
void FillDataTypeList(HWND combo);
// The type of the selected name (VT_EMPTY for "Native" or none).
VARTYPE SelectedDataType(HWND combo);
// Selects the name of `type` ("Native" for a type without one).
void SelectDataType(HWND combo, VARTYPE type);

struct InterfaceRow {
  const char* name;
  bool required;
  bool supported;
};

// Page "Interfaces" (dialog 152): which interfaces the connection or group holds.
class CKInterfacesPage : public app::PropertyPage {
 public:
  explicit CKInterfacesPage(std::vector<InterfaceRow> rows);
  void OnInitDialog() override;

 private:
  std::vector<InterfaceRow> rows_;
};

}  // namespace opcclient::dialogs
