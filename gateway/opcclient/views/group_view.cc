/*
 * Shows servers and their groups as a tree and turns what the user does there into calls on the
 * document. Changes arrive in OnUpdate as hints that insert, delete, select or repaint nodes; a
 * selection goes the other way, into the document's current server or group and on to the other
 * views. Nodes carry a number, not a pointer: nodes_ leads from it to the tree node, records_ to
 * the kind and handle of the record, and the record keeps it as treeHandle. Commands act on the
 * current record and are enabled only while no worker job runs.
 */
#include "gateway/opcclient/views/group_view.h"

#include <windowsx.h>

#include <memory>
#include <vector>

#include "gateway/opcclient/clipboard.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"
#include "uicommon/tool_tips.h"

namespace opcclient::views {
namespace {

constexpr UINT kTreeBitmap = 147;

// Images of bitmap 147.
constexpr int kImageServerConnected = 0;
constexpr int kImageServerNotConnected = 6;
constexpr int kImageGroupActive = 2;
// Only added groups have a separate picture for the selected state; servers and groups not added
// use one picture for both.
constexpr int kImageGroupActiveSelected = 4;
constexpr int kImageGroupInactive = 3;
constexpr int kImageGroupInactiveSelected = 5;
constexpr int kImageGroupNotAdded = 7;

}  // namespace

CKGroupView::CKGroupView(ViewContext context) : context_(std::move(context)) {
  OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) -> LRESULT { return OnNotify(*reinterpret_cast<NMHDR*>(lParam)); });
  OnMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM lParam) -> LRESULT {
    OnContextMenu(lParam);
    return 0;
  });
  // The tooltip has no owner to take it along: it is taken from the tree and goes before it.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    uicommon::TakeTreeToolTip(tree());
    return 0;
  });
  MapCommands();
}

// Only a missing tree makes creation fail. Without the bitmap the nodes simply have no pictures.
bool CKGroupView::OnCreate() {
  HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS |
                                  TVS_SHOWSELALWAYS,
                              0, 0, 100, 100, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tree) return false;
  SetContent(tree);
  // The tree's tooltip for labels wider than the pane, without an owner (uicommon/tool_tips.h).
  uicommon::UseUnownedTreeToolTip(tree);
  images_ = LoadViewImages(kTreeBitmap, 16);
  if (images_) TreeView_SetImageList(tree, images_.get(), TVSIL_NORMAL);
  return true;
}

// Without a document this is false, which disables every command of this view. Command bodies such
// as Paste and Delete rely on that and use the document without a check.
bool CKGroupView::Idle() const { return context_.document && !context_.document->IsBusy(); }
CKServer* CKGroupView::CurrentServer() const { return context_.document ? context_.document->currentServer : nullptr; }
CKGroup* CKGroupView::CurrentGroup() const { return context_.document ? context_.document->currentGroup : nullptr; }

// Returns null for a number that has no node; Select and DeleteNode accept that and do nothing in
// the tree.
HTREEITEM CKGroupView::NodeOf(DWORD treeHandle) const {
  auto found = nodes_.find(treeHandle);
  return found == nodes_.end() ? nullptr : found->second;
}

// Goes from the node to its number, from there to the entry in records_, and from the handle to
// the server. Null means no node, a group's node, or a server whose record no longer exists, so
// callers can use it to ask what kind of node they have.
CKServer* CKGroupView::ServerOf(HTREEITEM node) const {
  if (!node) return nullptr;
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = node;
  if (!TreeView_GetItem(tree(), &item)) return nullptr;
  auto found = records_.find(static_cast<DWORD>(item.lParam));
  if (found == records_.end() || found->second.kind != NodeKind::kServer) return nullptr;
  return CKServer::FromHandle(found->second.record);
}

// The counterpart of ServerOf for groups. For a given node at most one of the two returns a
// record, because the kind in records_ must match.
CKGroup* CKGroupView::GroupOf(HTREEITEM node) const {
  if (!node) return nullptr;
  TVITEMW item{};
  item.mask = TVIF_PARAM;
  item.hItem = node;
  if (!TreeView_GetItem(tree(), &item)) return nullptr;
  auto found = records_.find(static_cast<DWORD>(item.lParam));
  if (found == records_.end() || found->second.kind != NodeKind::kGroup) return nullptr;
  return CKGroup::FromHandle(found->second.record);
}

// Gives the node a fresh number and stores it in treeHandle only after the tree has accepted the
// node. On failure treeHandle keeps its old value and null is returned.
HTREEITEM CKGroupView::InsertNode(HTREEITEM parent, HTREEITEM after, Node record, DWORD& treeHandle) {
  const DWORD number = nextNode_++;
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = after;
  // Texts and pictures are asked for when the node is drawn, so they follow the record.
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = LPSTR_TEXTCALLBACKW;
  insert.item.iImage = insert.item.iSelectedImage = I_IMAGECALLBACK;
  insert.item.lParam = number;
  // The record is entered before the tree is called, so that a request for text or image arriving
  // during the insertion already finds it. If the insertion fails the entry is taken out again.
  records_[number] = record;
  HTREEITEM node = TreeView_InsertItem(tree(), &insert);
  if (!node) {
    records_.erase(number);
    return nullptr;
  }
  nodes_[number] = node;
  treeHandle = number;
  return node;
}

// The server's node has to come first: AddGroupNode finds its parent through server->treeHandle,
// which InsertNode has just filled.
HTREEITEM CKGroupView::AddServerNode(CKServer* server, HTREEITEM after, bool withGroups) {
  HTREEITEM node = InsertNode(TVI_ROOT, after, Node{NodeKind::kServer, server->Handle()}, server->treeHandle);
  if (node && withGroups) {
    for (CKGroup* group : server->Groups()) AddGroupNode(group, TVI_LAST);
    // Comes after the groups, because a node without children cannot be expanded.
    TreeView_Expand(tree(), node, TVE_EXPAND);
  }
  return node;
}

// A group whose server has no node gets none either, and null is returned.
HTREEITEM CKGroupView::AddGroupNode(CKGroup* group, HTREEITEM after) {
  HTREEITEM parent = NodeOf(group->server->treeHandle);
  if (!parent) return nullptr;
  return InsertNode(parent, after, Node{NodeKind::kGroup, group->Handle()}, group->treeHandle);
}

void CKGroupView::DeleteNode(DWORD& treeHandle) {
  // The tree reports every node it deletes (the group nodes below a server too); the maps
  // forget them there.
  if (HTREEITEM node = NodeOf(treeHandle)) TreeView_DeleteItem(tree(), node);
  // The reference is a field of the record, so later lookups find no node. Groups below a deleted
  // server keep their old numbers, but NodeOf no longer finds them, since the tree has reported
  // those nodes as deleted.
  treeHandle = 0;
}

// Selecting a different node makes the tree send TVN_SELCHANGEDW, so this also changes the
// document's current record through OnSelectionChanged. Null is allowed and leaves the selection
// as it is.
void CKGroupView::Select(HTREEITEM node) {
  if (!node) return;
  TreeView_SelectItem(tree(), node);
  TreeView_EnsureVisible(tree(), node);
}

// A hint may carry a server, a group or no record, so each case tests the pointer it needs before
// using it.
void CKGroupView::OnUpdate(app::View*, const app::UpdateHint& hint) {
  CKServer* const* server = hint.record<CKServer*>();
  CKGroup* const* group = hint.record<CKGroup*>();
  switch (hint.code()) {
    case kHintServerAdded:
      // A new server goes to the top of the tree and becomes the current one.
      if (server) Select(AddServerNode(*server, TVI_FIRST, false));
      break;
    case kHintServerDeleted:
      // Reads and resets a field of the record, so this hint must be sent while the server still
      // exists. The same holds for the deleted group below.
      if (server) DeleteNode((*server)->treeHandle);
      break;
    case kHintGroupAdded:
      if (group) {
        HTREEITEM node = AddGroupNode(*group, TVI_FIRST);
        // A server can only be expanded once it has a child, so the parent is opened after the
        // insertion and before the new group is selected.
        if (node) TreeView_Expand(tree(), TreeView_GetParent(tree(), node), TVE_EXPAND);
        Select(node);
      }
      break;
    case kHintGroupDeleted:
      if (group) DeleteNode((*group)->treeHandle);
      break;
    case kHintGroupSelected:
      if (group) {
        Select(NodeOf((*group)->treeHandle));
      } else if (HTREEITEM root = TreeView_GetRoot(tree())) {
        // Without a group in the hint, the first group of the topmost server is selected. If that
        // server has no groups the child is null and nothing changes.
        Select(TreeView_GetChild(tree(), root));
      }
      break;
    case kHintServerPasted:
      if (server) {
        // Unlike a newly added server, a pasted one comes with its groups and does not take the
        // selection.
        AddServerNode(*server, TVI_FIRST, true);
        InvalidateRect(tree(), nullptr, TRUE);
      }
      break;
    case kHintProjectLoaded:
      if (server) {
        // Follows the document's chain of servers and appends each one, so the tree has the same
        // order as the chain.
        for (CKServer* each = *server; each; each = each->next) AddServerNode(each, TVI_LAST, true);
        Select(TreeView_GetFirstVisible(tree()));
      }
      break;
    case kHintRepaintTree:
      InvalidateRect(tree(), nullptr, TRUE);
      break;
    case kHintSelectEachServer:
      // Visits the servers from top to bottom. Each change of selection runs OnSelectionChanged,
      // so the other views are told of one server after the other, and the last one stays
      // selected.
      for (HTREEITEM root = TreeView_GetRoot(tree()); root; root = TreeView_GetNextSibling(tree(), root)) Select(root);
      break;
    case kHintServerNotAlive:
      if (server && context_.document) {
        // Disconnect and connect again, one job after the other.
        context_.document->DisconnectServer(*server);
        context_.document->ConnectServer(*server);
      }
      break;
    default: break;
  }
}

LRESULT CKGroupView::OnNotify(NMHDR& header) {
  if (header.hwndFrom != tree()) return 0;
  switch (header.code) {
    case TVN_GETDISPINFOW: {
      TVITEMW& item = reinterpret_cast<NMTVDISPINFOW&>(header).item;
      // Finds the record by number for each request. If the entry or the record is gone, the
      // request is left unanswered instead of using a stale pointer.
      auto found = records_.find(static_cast<DWORD>(item.lParam));
      if (found == records_.end()) return 0;
      std::string text;
      int image = 0, selectedImage = 0;
      if (found->second.kind == NodeKind::kServer) {
        CKServer* server = CKServer::FromHandle(found->second.record);
        if (!server) return 0;
        text = server->progId;
        image = selectedImage = server->connected ? kImageServerConnected : kImageServerNotConnected;
      } else {
        CKGroup* group = CKGroup::FromHandle(found->second.record);
        if (!group) return 0;
        text = group->name;
        // This test comes before the active flag: a group that is active but not added to its
        // server still shows the "not added" picture.
        if (!group->added) {
          image = selectedImage = kImageGroupNotAdded;
        } else if (group->active) {
          image = kImageGroupActive;
          selectedImage = kImageGroupActiveSelected;
        } else {
          image = kImageGroupInactive;
          selectedImage = kImageGroupInactiveSelected;
        }
      }
      if ((item.mask & TVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
        CopyCellText(text::ToWide(text), item.pszText, item.cchTextMax);
      }
      if (item.mask & TVIF_IMAGE) item.iImage = image;
      if (item.mask & TVIF_SELECTEDIMAGE) item.iSelectedImage = selectedImage;
      return 0;
    }
    case TVN_SELCHANGEDW: {
      const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
      OnSelectionChanged(change.itemOld.hItem, change.itemNew.hItem);
      return 0;
    }
    case TVN_DELETEITEMW: {
      // The deleted node is described by itemOld, not itemNew. Removing both entries here covers
      // nodes deleted along with their parent as well.
      const DWORD number = static_cast<DWORD>(reinterpret_cast<const NMTREEVIEWW&>(header).itemOld.lParam);
      nodes_.erase(number);
      records_.erase(number);
      return 0;
    }
    case NM_DBLCLK:
      // A double click sends the same WM_COMMAND as the menu entry, to the owner and not straight
      // to Properties().
      SendMessageW(Owner(), WM_COMMAND, MAKEWPARAM(kCommandProperties, 0), 0);
      return 0;
    case TVN_KEYDOWN:
      HandleViewKey(hwnd(), Owner(), reinterpret_cast<const NMTVKEYDOWN&>(header).wVKey);
      return 0;
    default: return 0;
  }
}

void CKGroupView::OnSelectionChanged(HTREEITEM oldNode, HTREEITEM newNode) {
  // Bold type marks the current node, so the old one has to lose it before the new one gets it.
  if (oldNode) TreeView_SetItemState(tree(), oldNode, 0, TVIS_BOLD);
  if (newNode) TreeView_SetItemState(tree(), newNode, TVIS_BOLD, TVIS_BOLD);
  CKDocument* model = context_.document;
  // Both are needed: the model holds the current records, and document() passes the hint to the
  // other views.
  if (!model || !document()) return;
  if (CKGroup* group = GroupOf(newNode)) {
    // One pointer is set and the other cleared before the views are told, so a view that reacts to
    // the hint already sees the new selection and never a server and a group together.
    model->currentServer = nullptr;
    model->currentGroup = group;
    document()->UpdateAllViews(this, app::UpdateHint(kHintGroupSelected, group));
  } else if (CKServer* server = ServerOf(newNode)) {
    model->currentServer = server;
    model->currentGroup = nullptr;
    document()->UpdateAllViews(this, app::UpdateHint(kHintServerSelected, server));
  }
}

void CKGroupView::OnContextMenu(LPARAM lParam) {
  // The menu's commands go to this view first, as they would after a click into it.
  SetFocus(tree());
  POINT screen{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (screen.x == -1 && screen.y == -1) {
    // From the keyboard: at the selected node.
    HTREEITEM node = TreeView_GetSelection(tree());
    RECT rect{};
    // TRUE asks for the rectangle of the label alone, so the menu opens at its lower left corner:
    // a label with left 40 and bottom 18 gives the client point (40, 18). Without a selected or
    // visible node the tree's own corner is used.
    if (node && TreeView_GetItemRect(tree(), node, &rect, TRUE)) {
      screen = {rect.left, rect.bottom};
    } else {
      screen = {0, 0};
    }
    // Both points above are in client coordinates, while the menu needs screen coordinates.
    ClientToScreen(tree(), &screen);
    ShowMenuFor(node, screen);
    return;
  }
  TVHITTESTINFO hit{};
  hit.pt = screen;
  ScreenToClient(tree(), &hit.pt);
  HTREEITEM node = TreeView_HitTest(tree(), &hit);
  // A click beside the label or on the lines counts as a click into empty space, though the hit
  // test still names the node of that row.
  if (node && !(hit.flags & TVHT_ONITEM)) node = nullptr;
  // A right click does not move the selection of a tree by itself. The commands act on the current
  // record, so without this they would apply to another node than the one clicked.
  if (node) Select(node);
  ShowMenuFor(node, screen);
}

// Chooses the menu by the kind of node. Whether an entry is enabled is decided separately by the
// handlers set in MapCommands; a 0 divides the groups of entries.
void CKGroupView::ShowMenuFor(HTREEITEM node, POINT screen) {
  std::vector<UINT> commands;
  if (ServerOf(node)) {
    commands = {kCommandNewGroup, 0, kCommandConnect, kCommandDisconnect, kCommandReconnect, 0,
                kCommandCut, kCommandCopy, kCommandPaste, kCommandDelete, 0, kCommandProperties};
  } else if (GroupOf(node)) {
    commands = {kCommandNewItem, 0, kCommandCut, kCommandCopy, kCommandPaste, kCommandDelete, 0, kCommandProperties};
  } else {
    commands = {kCommandNewConnection};
    // In empty space only a server can be offered for pasting, since a group needs a server and
    // items need a group to go into.
    if (ClipboardHasServer()) commands.push_back(kCommandPaste);
  }
  ShowContextMenu(hwnd(), screen, commands);
}

// Pairs each command with its action and a handler that enables it. The handlers ask for the
// current state each time, so they follow the selection, the clipboard and running jobs.
void CKGroupView::MapCommands() {
  OnCommand(
      kCommandNewConnection,
      [this] {
        if (context_.dialogs) context_.dialogs->NewServer(Owner());
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && Configuring()); });
  OnCommand(
      kCommandNewGroup,
      [this] {
        if (context_.dialogs && CurrentServer()) context_.dialogs->NewGroup(Owner(), *CurrentServer());
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && Configuring() && CurrentServer()); });
  // New items need a current group but not the configuring state, unlike new servers and groups.
  OnCommand(
      kCommandNewItem,
      [this] {
        if (context_.dialogs && CurrentGroup()) context_.dialogs->NewItems(Owner(), *CurrentGroup());
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && CurrentGroup()); });
  // Shared by Properties, Delete and Cut, which all need a selected record, no running job and the
  // configuring state.
  auto serverOrGroupWhileConfiguring = [this](app::CommandUi& ui) {
    ui.Enable(Idle() && Configuring() && (CurrentServer() || CurrentGroup()));
  };
  OnCommand(kCommandProperties, [this] { Properties(); }, serverOrGroupWhileConfiguring);
  OnCommand(kCommandDelete, [this] { Delete(); }, serverOrGroupWhileConfiguring);
  OnCommand(
      kCommandCut,
      [this] {
        // The copy has to come first, because Delete removes the record that Copy reads.
        Copy();
        Delete();
      },
      serverOrGroupWhileConfiguring);
  OnCommand(kCommandCopy, [this] { Copy(); },
            [this](app::CommandUi& ui) { ui.Enable(Idle() && (CurrentServer() || CurrentGroup())); });
  OnCommand(kCommandPaste, [this] { Paste(); }, [this](app::CommandUi& ui) {
    bool possible = false;
    // A selected server accepts another server or a group, a selected group accepts items, and
    // with nothing selected only a server can be pasted. This keeps Paste() from being offered
    // where it would find no parent.
    if (CurrentServer()) {
      possible = ClipboardHasServer() || ClipboardHasGroup();
    } else if (CurrentGroup()) {
      possible = ClipboardHasItems();
    } else {
      possible = ClipboardHasServer();
    }
    ui.Enable(Idle() && Configuring() && possible);
  });
  OnCommand(
      kCommandConnect,
      [this] {
        if (CKServer* server = CurrentServer()) context_.document->ConnectServer(server);
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && CurrentServer() && !CurrentServer()->connected); });
  OnCommand(
      kCommandDisconnect,
      [this] {
        if (CKServer* server = CurrentServer()) context_.document->DisconnectServer(server);
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && CurrentServer() && CurrentServer()->connected); });
  OnCommand(
      kCommandReconnect,
      [this] {
        // The pointer is read once, so both steps concern the same server even if the selection
        // changes in between.
        if (CKServer* server = CurrentServer()) {
          context_.document->DisconnectServer(server);
          context_.document->ConnectServer(server);
        }
      },
      [this](app::CommandUi& ui) { ui.Enable(Idle() && CurrentServer() && CurrentServer()->connected); });
}

void CKGroupView::Properties() {
  if (!context_.dialogs) return;
  if (CKServer* server = CurrentServer()) {
    context_.dialogs->ServerProperties(Owner(), *server);
  } else if (CKGroup* group = CurrentGroup()) {
    context_.dialogs->GroupProperties(Owner(), *group);
  }
}

// Does nothing when neither a server nor a group is current. Copying changes no record, so its
// handler does not ask for the configuring state.
void CKGroupView::Copy() {
  if (CKServer* server = CurrentServer()) {
    CopyServerToClipboard(Owner(), *server);
  } else if (CKGroup* group = CurrentGroup()) {
    CopyGroupToClipboard(Owner(), *group);
  }
}

void CKGroupView::Delete() {
  // OnSelectionChanged leaves only one of the two pointers set, so the order of these tests does
  // not change which record goes.
  if (CKGroup* group = CurrentGroup()) {
    context_.document->DeleteGroup(group);
  } else if (CKServer* server = CurrentServer()) {
    context_.document->DeleteServer(server);
  }
}

void CKGroupView::Paste() {
  // Needs a document; Idle() keeps the command disabled without one.
  CKDocument& model = *context_.document;
  if (ClipboardHasServer()) {
    // The clipboard functions build a new record owned here, which then moves into the document. A
    // null result means that nothing could be read, and nothing is pasted.
    if (auto server = ServerFromClipboard(Owner(), &model)) model.PasteServer(std::move(server));
  } else if (ClipboardHasGroup()) {
    // The clipboard decides what is pasted, the selection only where. A group is built for the
    // current server, so without one there is nothing to do.
    CKServer* server = CurrentServer();
    if (!server) return;
    if (auto group = GroupFromClipboard(Owner(), server)) model.PasteGroup(server, std::move(group));
  } else if (ClipboardHasItems()) {
    CKGroup* group = CurrentGroup();
    if (!group) return;
    std::vector<std::unique_ptr<CKItem>> items;
    // All items are read into the list first and handed over together. If reading fails the list
    // is dropped and the group stays unchanged.
    if (ItemsFromClipboard(Owner(), group, items)) model.PasteItems(group, std::move(items));
  }
}

}  // namespace opcclient::views
