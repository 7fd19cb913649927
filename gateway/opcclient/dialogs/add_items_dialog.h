// The add-items dialog (139, "Add Items"): a working list of new item records for one group, the
// entry fields of the record at the current position, validation through the group's
// IOPCItemMgt, Duplicate with the next item ID, and a browser of the server's address space.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway/opcclient/dialogs/dialog_support.h"
#include "gateway/opcclient/dialogs/edit_controls.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"

namespace app {
class SettingsStore;
}

namespace opcclient {
class CKGroup;
class CKItem;
}  // namespace opcclient

namespace opcclient::dialogs {

// The profile section and values of the dialog's two check boxes.
inline constexpr char kAddItemsSection[] = "Add Items";
inline constexpr char kAutoValidateValue[] = "Auto Validate";
inline constexpr char kBrowseFlatValue[] = "Browse Flat";

class CKAddItemsDialog : public ModalDialog {
 public:
  // `itemMgt` validates (may be null); `browser` browses (null: the browser is disabled);
  // `profile` keeps the check boxes (may be null).
  CKAddItemsDialog(CKGroup& group, IOPCItemMgt* itemMgt, IOPCBrowseServerAddressSpace* browser,
                   app::SettingsStore* profile);
  ~CKAddItemsDialog() override;

  // After OK: the new records in order (not yet listed in the group). Cancel leaves it empty.
  std::vector<std::unique_ptr<CKItem>> items;

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  bool OnNotify(NMHDR* header) override;
  bool OnOk() override;
  void OnCancel() override;

 private:
  // Entry.
  void ShowEntry();
  void ShowNewEntry();
  bool Commit();
  void StoreEntry();
  // ValidateItems for the entry; the item's error (S_OK on success, then the type shown is the
  // canonical one in `canonical`).
  HRESULT ValidateEntry(VARTYPE* canonical);
  HRESULT Validate(const std::string& accessPath, const std::string& itemId, VARTYPE requested, VARTYPE* canonical);
  VARTYPE EntryType() const;
  void SetEntryType(VARTYPE type);
  void ShowValidationFailure(HRESULT error);
  void UpdateButtons();
  void MarkChanged();
  void Duplicate();
  void DeleteEntry();
  void SaveProfile();

  // Browser.
  void StartBrowser();
  void DisableBrowser();
  void RebuildTree();
  HTREEITEM AddNode(HTREEITEM parent, const std::wstring& name, bool placeholder);
  bool MoveToNode(HTREEITEM node, bool viaBrowseTo);
  void ExpandNode(HTREEITEM node);
  void CollapseNode(HTREEITEM node);
  void FillLeaves();
  void AddLeaves(bool onlyCaret);
  std::wstring NodeText(HTREEITEM node) const;

  CKGroup& group_;
  com::ComPtr<IOPCItemMgt> itemMgt_;
  com::ComPtr<IOPCBrowseServerAddressSpace> browser_;
  app::SettingsStore* profile_;
  size_t position_ = 0;  // items.size(): a new entry not yet stored
  bool changed_ = false;
  bool filling_ = false;
  bool browserEnabled_ = false;
  bool hierarchical_ = true;
  bool treeReady_ = false;
  HWND tips_ = nullptr;
};

// The add-items path of the views: the dialog for `group`, then the new records to the document.
void RunAddItemsDialog(HWND owner, CKGroup& group, app::SettingsStore* profile);

}  // namespace opcclient::dialogs
