// CKGroupView: the group tree. One root node per server connection with a node per group below
// it; the node texts and images come from the records when the tree paints. Selecting a node makes
// its record the document's current server or group and tells the other views; the view carries
// the project commands for the selected server or group (new, delete, properties, cut, copy,
// paste, connect, disconnect, reconnect) and their context menus.
//
// A record's `treeHandle` is a node number of this view (a tree node's handle does not fit 32
// bits in a 64-bit process); the nodes keep the records' handles, so a node never reaches a
// deleted record.
//
// Threads: the user-interface thread.
#pragma once

#include <unordered_map>

#include <windows.h>
#include <commctrl.h>

#include "gateway/opcclient/views/view_context.h"
#include "platform/app/view.h"

namespace opcclient::views {

class CKGroupView : public app::View {
 public:
  explicit CKGroupView(ViewContext context);
  ~CKGroupView() override = default;

  HWND tree() const { return content(); }
  // The node of a record's `treeHandle`; null when it has none.
  HTREEITEM NodeOf(DWORD treeHandle) const;

  void OnUpdate(app::View* sender, const app::UpdateHint& hint) override;

 protected:
  bool OnCreate() override;

 private:
  enum class NodeKind { kServer, kGroup };
  struct Node {
    NodeKind kind;
    DWORD record;  // the record's handle
  };

  // A node of `record` under `parent`; its number goes to the record's `treeHandle`.
  HTREEITEM InsertNode(HTREEITEM parent, HTREEITEM after, Node record, DWORD& treeHandle);
  HTREEITEM AddServerNode(CKServer* server, HTREEITEM after, bool withGroups);
  HTREEITEM AddGroupNode(CKGroup* group, HTREEITEM after);
  void DeleteNode(DWORD& treeHandle);
  void Select(HTREEITEM node);
  // The record of a node, or null when it is of the other kind or gone.
  CKServer* ServerOf(HTREEITEM node) const;
  CKGroup* GroupOf(HTREEITEM node) const;

  LRESULT OnNotify(NMHDR& header);
  void OnSelectionChanged(HTREEITEM oldNode, HTREEITEM newNode);
  void OnContextMenu(LPARAM lParam);
  void ShowMenuFor(HTREEITEM node, POINT screen);
  void MapCommands();

  bool Idle() const;
  bool Configuring() const { return context_.InConfigurationMode(); }
  CKServer* CurrentServer() const;
  CKGroup* CurrentGroup() const;
  HWND Owner() const { return GetAncestor(hwnd(), GA_ROOT); }

  void Copy();
  void Delete();
  void Paste();
  void Properties();

  ViewContext context_;
  ScopedImageList images_;
  std::unordered_map<DWORD, HTREEITEM> nodes_;  // node number -> node
  std::unordered_map<DWORD, Node> records_;     // node number -> record
  DWORD nextNode_ = 1;
};

}  // namespace opcclient::views
