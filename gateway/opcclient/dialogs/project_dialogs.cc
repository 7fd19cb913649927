/*
 * Passes each request of the views on to the function that runs the matching dialog or sheet.
 * Adding a server uses the stored document and adding items uses the stored settings pointer; the
 * other requests need just the object that the caller hands in.
 */
#include "gateway/opcclient/dialogs/project_dialogs.h"

#include "gateway/opcclient/dialogs/add_items_dialog.h"
#include "gateway/opcclient/dialogs/group_sheet.h"
#include "gateway/opcclient/dialogs/item_properties_dialog.h"
#include "gateway/opcclient/dialogs/server_sheet.h"

namespace opcclient::dialogs {

// The returned record is dropped, so the view does not learn from this call whether a server was
// added or the user cancelled.
void CKProjectDialogs::NewServer(HWND owner) { RunNewServerSheet(owner, document_); }

void CKProjectDialogs::NewGroup(HWND owner, CKServer& server) { RunNewGroupSheet(owner, server); }

void CKProjectDialogs::NewItems(HWND owner, CKGroup& group) { RunAddItemsDialog(owner, group, profile_); }

void CKProjectDialogs::ServerProperties(HWND owner, CKServer& server) { RunServerPropertiesSheet(owner, server); }

void CKProjectDialogs::GroupProperties(HWND owner, CKGroup& group) { RunGroupPropertiesSheet(owner, group); }

void CKProjectDialogs::ItemProperties(HWND owner, std::span<CKItem* const> items) {
  RunItemPropertiesDialog(owner, items);
}

}  // namespace opcclient::dialogs
