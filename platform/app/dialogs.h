// The common dialogs of the programs: message boxes, the open and save file dialogs, and property
// sheets of dialog-resource pages. Each is modal: it runs its own loop on the calling thread until
// it is closed, so a test drives it from another thread (find it, fill it, press its buttons).
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace app {

// MessageBoxW with UTF-8 texts; the button pressed (IDOK, IDYES, ...).
int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type = MB_OK);

struct FileDialogOptions {
  // Pairs of description and pattern, each ended by '|', as "Project Files (*.upt)|*.upt|All files (*.*)|*.*|".
  std::string filter;
  std::string defaultExtension;  // added to a typed name without one
  std::wstring initialFolder;
  std::wstring initialName;
};
// The chosen path, or nothing when the dialog was cancelled.
std::optional<std::wstring> ShowOpenFileDialog(HWND owner, const FileDialogOptions& options);
std::optional<std::wstring> ShowSaveFileDialog(HWND owner, const FileDialogOptions& options);
// The filter as the dialog wants it: '|' become '\0', ended by two of them.
std::wstring FileDialogFilter(std::string_view filter);
// The folder part of a path, without the last backslash.
std::wstring FolderOf(const std::wstring& path);

// One page of a property sheet, made from a dialog resource of this program.
class PropertyPage {
 public:
  PropertyPage(UINT templateId, std::string title = {}) : templateId_(templateId), title_(std::move(title)) {}
  virtual ~PropertyPage() = default;

  HWND hwnd() const { return hwnd_; }
  UINT templateId() const { return templateId_; }
  const std::string& title() const { return title_; }

  // The page's controls exist: fill them.
  virtual void OnInitDialog() {}
  // OK or Apply: take the controls' values; false keeps the sheet open on this page.
  virtual bool OnApply() { return true; }
  // Messages of the page's controls (WM_COMMAND, WM_NOTIFY); true when handled.
  virtual bool OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return false; }

 private:
  friend class PropertySheetDialog;
  static INT_PTR CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  UINT templateId_;
  std::string title_;
  std::wstring wideTitle_;
  HWND hwnd_ = nullptr;
};

// A modal property sheet over pages the caller owns.
class PropertySheetDialog {
 public:
  explicit PropertySheetDialog(std::string caption) : caption_(std::move(caption)) {}
  void AddPage(PropertyPage* page) { pages_.push_back(page); }
  // IDOK when closed with OK (every page applied), IDCANCEL otherwise.
  INT_PTR DoModal(HWND owner);

 private:
  std::string caption_;
  std::vector<PropertyPage*> pages_;
};

}  // namespace app
