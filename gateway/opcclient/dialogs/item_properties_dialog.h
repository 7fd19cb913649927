// The item properties dialog (164, "Item Properties"): the items selected in the item list, one
// at a time; an item that is not valid can be renamed and is added to the server again; "Active"
// acts at once; "Advanced" lists the server's properties of the item.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "gateway/opcclient/dialogs/dialog_support.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"

namespace opcclient {
class CKItem;
}

namespace opcclient::dialogs {

// Sent to the main window when an item was added to its server again from this dialog; lParam:
// the CKItem*. The main window answers with hint 1042 and marks the document modified.
inline constexpr UINT kItemReAddedMessage = WM_USER + 8;  // 1032

// The text of a property value in the "Advanced" list.
std::string PropertyValueText(const VARIANT& value);

// One row of the "Advanced" list.
struct ItemPropertyRow {
  DWORD id;
  std::string description;
  std::string value;
  std::string itemId;
};
// The properties of the item named `itemId` as the server lists them.
std::vector<ItemPropertyRow> ReadItemProperties(IOPCItemProperties* properties, const std::string& itemId);

class CKItemPropertiesDialog : public ModalDialog {
 public:
  CKItemPropertiesDialog(std::span<CKItem* const> items, IOPCItemMgt* itemMgt, IOPCItemProperties* properties);

  bool changed() const { return changed_; }

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  bool OnOk() override;

 private:
  void Show();
  // An item that is not valid takes the fields and is added to the server by itself.
  void StoreInvalidItem();
  void AddToServer(CKItem& item);
  void ListProperties();

  std::vector<CKItem*> items_;
  com::ComPtr<IOPCItemMgt> itemMgt_;
  com::ComPtr<IOPCItemProperties> properties_;
  size_t position_ = 0;
  bool filling_ = false;
  bool changed_ = false;
};

// The properties path of the views: the dialog over `items` (all of one group).
void RunItemPropertiesDialog(HWND owner, std::span<CKItem* const> items);

}  // namespace opcclient::dialogs
