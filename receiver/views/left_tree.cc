/*
 * Builds the group tree from the hash-table file and ties it to the tag store. Each node's handle
 * is stored with its group as an integer, so a later state change leads straight back to the icon
 * to alter. The first update runs in a fixed order: nodes and groups, then publication, then the
 * timers, whose ticks are handed on to the document. Selecting a node sends its text to the
 * document and the other views, which look the group up by that name.
 */
#include "receiver/views/left_tree.h"

#include <algorithm>

#include "cloudlink/hash_table_file.h"
#include "platform/text/text_convert.h"
#include "receiver/views/view_images.h"
#include "uicommon/tool_tips.h"

namespace views {
namespace {

constexpr UINT kLoginCommand = 110;
constexpr UINT kSpareCommand = 111;
constexpr UINT kImportCommand = 32772;
constexpr UINT kCompleteExitCommand = 32834;

// Appends a node after its siblings; a null parent puts it at the top level. The same image is set
// for the selected state, or the icon would change when the node is clicked.
HTREEITEM InsertNode(HWND tree, HTREEITEM parent, const std::string& text, int image) {
  const std::wstring wide = text::ToWide(text);
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent ? parent : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = const_cast<wchar_t*>(wide.c_str());
  insert.item.iImage = insert.item.iSelectedImage = image;
  return TreeView_InsertItem(tree, &insert);
}

}  // namespace

CLeftTree::CLeftTree(IReceiverDocument& document) : receiver_(document) {
  OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM lParam) -> LRESULT { return OnNotify(*reinterpret_cast<NMHDR*>(lParam)); });
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) -> LRESULT {
    StopTimers();
    uicommon::TakeTreeToolTip(tree());
    return 0;
  });
  OnCommand(kLoginCommand, [this] { receiver_.Login(); });
  OnCommand(kSpareCommand, [] {});
  OnCommand(kImportCommand, [this] { receiver_.ImportHashTable(); });
  // The timers stop first, so that no keep-alive tick reaches the document during its exit.
  // WM_DESTROY stops them again, which does no harm.
  OnCommand(kCompleteExitCommand, [this] {
    StopTimers();
    receiver_.CompleteExit();
  });
}

// A tree-view control does not destroy the image list set on it, so the view has to.
CLeftTree::~CLeftTree() {
  if (images_) ImageList_Destroy(images_);
}

bool CLeftTree::OnCreate() {
  HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS,
                              0, 0, 100, 100, hwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!tree) return false;
  SetContent(tree);
  // Its tooltip has no owner, so the hot key's topmost show holds (uicommon/tool_tips.h).
  uicommon::UseUnownedTreeToolTip(tree);
  images_ = LoadViewImages(kGroupTreeBitmap, 16, 4);
  if (images_) TreeView_SetImageList(tree, images_, TVSIL_NORMAL);
  return true;
}

void CLeftTree::OnInitialUpdate() {
  if (root_) return;  // the tree is built once
  root_ = InsertNode(tree(), nullptr, kTreeRootText, kTreeImageRoot);
  const std::string path = receiver_.ProgramFolder() + cloudlink::kReceiverHashTableFile;
  const auto entries = cloudlink::ReadHashTableAtStart(path);
  if (!entries) return;  // created empty: nothing to build, no timers
  for (const cloudlink::HashTableEntry& entry : *entries) {
    std::string name = entry.name;
    // The node and the store get the same altered name, "A.1" becoming "A_1" in both. They must
    // stay equal, because the selected node's text is what the group is later searched by.
    std::replace(name.begin(), name.end(), '.', '_');
    HTREEITEM node = InsertNode(tree(), root_, name, kTreeImageRoot);
    // The node has to exist before its group is added, since its handle is the link
    // UpdateGroupIcons follows.
    receiver_.store().AddGroup(name, reinterpret_cast<std::uintptr_t>(node), entry.tagList);
    // Set here because UpdateGroupIcons passes over groups whose state has not changed, which
    // would leave the root's image on the node.
    SetImage(node, kTreeImageNoData);
  }
  TreeView_Expand(tree(), root_, TVE_EXPAND);
  // Without a server object the tree stays filled, but no supervision or heartbeat tick is ever
  // started.
  if (!receiver_.PublishTags()) return;
  StartTimer(kSupervisionTimer, 35000);
  StartTimer(kHeartbeatTimer, 500);
  timersRunning_ = true;
}

void CLeftTree::StopTimers() {
  StopTimer(kSupervisionTimer);
  StopTimer(kHeartbeatTimer);
  timersRunning_ = false;
}

void CLeftTree::OnTimer(UINT_PTR id) {
  if (id == kSupervisionTimer) receiver_.SupervisionTick();
  if (id == kHeartbeatTimer) receiver_.HeartbeatTick();
}

void CLeftTree::OnUpdate(app::View*, const app::UpdateHint& hint) {
  if (hint.code() == kHintGroupStatesChanged) UpdateGroupIcons();
}

void CLeftTree::UpdateGroupIcons() {
  for (const tagstore::GroupStateView& group : receiver_.store().GroupStates()) {
    // Only a change of state touches the control. State 1 shows as arriving and any other value as
    // no data: going from 1 to 0 sets image 7.
    if (group.state == group.previousState) continue;
    SetImage(reinterpret_cast<HTREEITEM>(group.treeItem), group.state == 1 ? kTreeImageArriving : kTreeImageNoData);
  }
}

void CLeftTree::SetImage(HTREEITEM item, int image) {
  if (!item) return;
  TVITEMW data{};
  data.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  data.hItem = item;
  data.iImage = data.iSelectedImage = image;
  TreeView_SetItem(tree(), &data);
}

LRESULT CLeftTree::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != tree() || header.code != TVN_SELCHANGEDW) return 0;
  const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
  wchar_t buffer[260] = {};
  TVITEMW item{};
  // The notification does not carry the text of the new item, so it is fetched from the tree by
  // handle.
  item.mask = TVIF_HANDLE | TVIF_TEXT;
  item.hItem = change.itemNew.hItem;
  item.pszText = buffer;
  item.cchTextMax = 260;
  // The handle is null when the selection is cleared; the document and the views then keep the
  // last group.
  if (!item.hItem || !TreeView_GetItem(tree(), &item)) return 0;
  const std::string name = text::ToNarrow(buffer);
  receiver_.SetSelectedGroup(name);
  // The document already knows the selection when the views hear of it. The hint's record is the
  // name that CChildView reads as a std::string and copies.
  if (document()) document()->UpdateAllViews(this, app::UpdateHint(kHintGroupSelected, name));
  return 0;
}

}  // namespace views
