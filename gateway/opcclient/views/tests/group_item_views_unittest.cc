// The group tree and the item list in a window over a real CKDocument: selection and the item
// list, the hints, the context menus of the tree, command availability by mode, selection and
// busy flag, and the keys.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "gateway/opcclient/clipboard.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/event_view.h"
#include "gateway/opcclient/views/group_view.h"
#include "gateway/opcclient/views/item_view.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "platform/text/text_convert.h"

namespace opcclient::views::testing {
namespace {

// The buffer starts zeroed and the result of the message is not checked, so a node that cannot be
// read gives an empty text. It has room for 259 characters and the terminating null.
std::wstring NodeText(HWND tree, HTREEITEM node) {
  wchar_t text[260] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = node;
  item.pszText = text;
  item.cchTextMax = 260;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return text;
}

// The clipboard belongs to the whole desktop and keeps what an earlier test or program left there.
// Tests that expect paste to be disabled must empty it first.
void ClearClipboard(HWND owner) {
  if (OpenClipboard(owner)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

// The returned state can hold bits outside the requested mask, so the bold bit is masked out
// again.
bool IsBold(HWND tree, HTREEITEM node) {
  return (SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node), TVIS_BOLD) & TVIS_BOLD) != 0;
}

// The fixture links server, group and item records straight into the host's model and tells the
// views about them with hints. Selecting a tree node then sets the model's current server or
// group, and the item list follows. Tests drive this through window messages, the focus and the
// host's commands, and read the result back from the controls and the model.
class GroupItemViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Build());
    // A project of two servers (not connected): "Plant" with the groups "Line1" (three items) and
    // "Line2" (one item), and "Other" without groups.
    CKServer* other = NewServer("Ferrow.Other");
    // Servers and groups are linked at the front, so they are made in reverse: the last one made,
    // "Ferrow.PlantSimulator", comes first, and "Line1" comes before "Line2".
    plant_ = NewServer("Ferrow.PlantSimulator");
    (void)other;
    line2_ = NewGroup(plant_, "Line2", {"Plant\\Line2\\Level"});
    line1_ = NewGroup(plant_, "Line1", {"Plant\\Line1\\Counter", "Plant\\Line1\\Temperature", "Plant\\Line1\\Status"});
    // Sent once, after all records are linked, so the tree is filled from the complete lists.
    host_.UpdateAllViews(kHintProjectLoaded, host_.model.FirstServer());
  }

  // The record goes into the model's list, and the tests never delete it themselves. The views are
  // not told here; a caller that adds a server later sends the hint itself.
  CKServer* NewServer(const std::string& progId) {
    auto* server = new CKServer(&host_.model);
    server->progId = progId;
    host_.model.LinkServerAtFront(server);
    return server;
  }
  // Groups go to the front of their server but items to the end of their group, so the item list
  // shows the ids in the order given. As with NewServer, the hint is left to the caller.
  CKGroup* NewGroup(CKServer* server, const std::string& name, const std::vector<std::string>& itemIds) {
    auto* group = new CKGroup(server);
    group->name = name;
    server->LinkGroupAtFront(group);
    for (const std::string& id : itemIds) {
      auto* item = new CKItem(group);
      item->itemId = id;
      group->AppendItem(item);
    }
    return group;
  }

  HWND Tree() { return host_.groupView->tree(); }
  HWND List() { return host_.itemView->list(); }
  // Nodes are found by the record's handle and not by their text, since a pasted server shows the
  // same text as its source.
  HTREEITEM Node(DWORD treeHandle) { return host_.groupView->NodeOf(treeHandle); }
  // The tree notifies its parent of the new selection before SendMessage returns, so the model and
  // the item list can be checked at once, without pumping.
  void SelectNode(HTREEITEM node) {
    SendMessageW(Tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
  }
  std::vector<std::wstring> ItemIds() {
    std::vector<std::wstring> ids;
    for (int row = 0; row < ListRows(List()); ++row) ids.push_back(ListText(List(), row, 0));
    return ids;
  }
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    // The search starts after the given row, so -1 includes row 0, and each row found is the start
    // of the next search. It ends when the list returns -1.
    for (int row = -1; (row = static_cast<int>(SendMessageW(List(), LVM_GETNEXTITEM, row, LVNI_SELECTED))) >= 0;)
      rows.push_back(row);
    return rows;
  }
  // Only the bits in the mask change, and only in this row. Rows selected earlier stay selected,
  // so SelectRow(0) followed by SelectRow(2) selects both.
  void SelectRow(int row, UINT state = LVIS_SELECTED) {
    LVITEMW item{};
    item.stateMask = state;
    item.state = state;
    SendMessageW(List(), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
  }
  // Screen coordinates of a point of the tree below its last node.
  LPARAM EmptyTreePoint() {
    RECT client{};
    GetClientRect(Tree(), &client);
    // The bottom of the client rectangle lies just outside the window, so the point is moved 4
    // pixels up. WM_CONTEXTMENU carries screen coordinates, hence the conversion.
    POINT point{20, client.bottom - 4};
    ClientToScreen(Tree(), &point);
    return MAKELPARAM(point.x, point.y);
  }
  LPARAM NodePoint(HTREEITEM node) {
    RECT rect{};
    *reinterpret_cast<HTREEITEM*>(&rect) = node;
    // The message reads the node's handle from the start of the rectangle and then overwrites it
    // with the result. TRUE asks for the rectangle of the text alone, so its centre lies on the
    // label and not on the blank part of the row.
    SendMessageW(Tree(), TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect));
    POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(Tree(), &point);
    return MAKELPARAM(point.x, point.y);
  }
  // In the returned texts "!" marks a disabled entry and "-" a separator; the key follows a tab
  // character.
  std::vector<std::wstring> TreeMenu(LPARAM screenPoint) {
    return ContextMenuEntries(host_, host_.groupView->hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Tree()),
                              screenPoint);
  }

  ViewTestHost host_;
  CKServer* plant_ = nullptr;
  CKGroup* line1_ = nullptr;
  CKGroup* line2_ = nullptr;
};

TEST_F(GroupItemViewsTest, TheTreeShowsServersAndTheirGroupsInListOrder) {
  HTREEITEM first = TreeView_GetRoot(Tree());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NodeText(Tree(), first), L"Ferrow.PlantSimulator");
  EXPECT_EQ(NodeText(Tree(), TreeView_GetNextSibling(Tree(), first)), L"Ferrow.Other");
  HTREEITEM group = TreeView_GetChild(Tree(), first);
  EXPECT_EQ(NodeText(Tree(), group), L"Line1");
  EXPECT_EQ(NodeText(Tree(), TreeView_GetNextSibling(Tree(), group)), L"Line2");
  // The handle kept in the group's record must lead to the very node found by walking the tree.
  EXPECT_EQ(Node(line1_->treeHandle), group);
  // The first visible node is selected: the server, whose item list is empty.
  EXPECT_EQ(TreeView_GetSelection(Tree()), first);
  EXPECT_EQ(host_.model.currentServer, plant_);
  // Hint 1022 without a group selects the first group of the first server, and fills the list.
  host_.UpdateAllViews(kHintGroupSelected, nullptr);
  EXPECT_EQ(TreeView_GetSelection(Tree()), group);
  EXPECT_EQ(host_.model.currentGroup, line1_);
  EXPECT_EQ(ListRows(List()), 3);
}

// A selected node sets either the current group or the current server and clears the other, so
// code that needs the server of a selected group cannot take it from currentServer. The bold text
// moves along with the selection.
TEST_F(GroupItemViewsTest, SelectingAGroupFillsTheItemListAndSelectingAServerEmptiesIt) {
  SelectNode(Node(line1_->treeHandle));
  EXPECT_EQ(host_.model.currentGroup, line1_);
  EXPECT_EQ(host_.model.currentServer, nullptr);
  EXPECT_TRUE(IsBold(Tree(), Node(line1_->treeHandle)));
  EXPECT_EQ(ItemIds(), (std::vector<std::wstring>{L"Plant\\Line1\\Counter", L"Plant\\Line1\\Temperature",
                                                  L"Plant\\Line1\\Status"}));
  // A fresh item: its cells as the records give them.
  EXPECT_EQ(ListText(List(), 0, 2), L"Native");
  EXPECT_EQ(ListText(List(), 0, 3), L"Unknown");
  EXPECT_EQ(ListText(List(), 0, 4), L"N/A");
  EXPECT_EQ(ListText(List(), 0, 5), L"No Value");

  SelectNode(Node(line2_->treeHandle));
  EXPECT_EQ(ItemIds(), std::vector<std::wstring>{L"Plant\\Line2\\Level"});
  EXPECT_FALSE(IsBold(Tree(), Node(line1_->treeHandle)));

  SelectNode(Node(plant_->treeHandle));
  EXPECT_EQ(ListRows(List()), 0);
  EXPECT_EQ(host_.model.currentServer, plant_);
  EXPECT_EQ(host_.model.currentGroup, nullptr);
  EXPECT_TRUE(IsBold(Tree(), Node(plant_->treeHandle)));
}

TEST_F(GroupItemViewsTest, RefillingKeepsTheSelectionByRecordAndNewItemsAreAppended) {
  SelectNode(Node(line1_->treeHandle));
  SelectRow(1);
  SelectRow(2, LVIS_SELECTED | LVIS_FOCUSED);
  auto* front = new CKItem(line1_);
  front->itemId = "Plant\\Line1\\Pressure";
  // The new record takes row 0 and pushes the selected rows 1 and 2 down to 2 and 3. A selection
  // kept by row number would now mark the wrong items.
  line1_->PrependItem(front);
  host_.UpdateAllViews(kHintGroupSelected, line1_);
  EXPECT_EQ(ItemIds().front(), L"Plant\\Line1\\Pressure");
  EXPECT_EQ(SelectedRows(), (std::vector<int>{2, 3}));
  // The focus moves with its record too, from row 2 to row 3.
  EXPECT_EQ(SendMessageW(List(), LVM_GETNEXTITEM, -1, LVNI_FOCUSED), 3);

  auto* added = new CKItem(line1_);
  added->itemId = "Plant\\Line1\\Setpoint";
  line1_->AppendItem(added);
  // The hint carries an array of item pointers that ends with a null, so several items can be
  // announced at once.
  CKItem* list[] = {added, nullptr};
  host_.UpdateAllViews(kHintItemsAdded, list);
  EXPECT_EQ(ItemIds().back(), L"Plant\\Line1\\Setpoint");
  EXPECT_EQ(ListRows(List()), 5);
}

TEST_F(GroupItemViewsTest, RightClickOnEmptyTreeSpaceWithAGroupOnTheClipboardOffersOnlyNewConnection) {
  host_.configurationMode = true;
  ASSERT_TRUE(CopyGroupToClipboard(host_.hwnd(), *line1_));
  // A group can be pasted only into a server, and a click on empty space names none. A server
  // record needs no target, so with one on the clipboard the paste entry appears.
  EXPECT_EQ(TreeMenu(EmptyTreePoint()), std::vector<std::wstring>{L"新建连接..."});
  ASSERT_TRUE(CopyServerToClipboard(host_.hwnd(), *plant_));
  EXPECT_EQ(TreeMenu(EmptyTreePoint()), (std::vector<std::wstring>{L"新建连接...", L"粘贴\tCtrl+V"}));
  host_.configurationMode = false;
  // The mode does not change which entries are listed, only whether they are enabled.
  EXPECT_EQ(TreeMenu(EmptyTreePoint()), (std::vector<std::wstring>{L"!新建连接...", L"!粘贴\tCtrl+V"}));
}

TEST_F(GroupItemViewsTest, RightClickOnANodeSelectsItAndOffersItsCommands) {
  host_.configurationMode = true;
  // With an empty clipboard the paste entry is still listed for a node, but disabled.
  ClearClipboard(host_.hwnd());
  // The selection is still on the server when the click comes. It must move to "Line2" before the
  // menu is built, or the entries and the commands behind them would belong to another node.
  EXPECT_EQ(TreeMenu(NodePoint(Node(line2_->treeHandle))),
            (std::vector<std::wstring>{L"新建变量...", L"-", L"剪切\tCtrl+X", L"复制\tCtrl+C", L"!粘贴\tCtrl+V",
                                       L"删除\tDel", L"-", L"属性..."}));
  EXPECT_EQ(host_.model.currentGroup, line2_);
  EXPECT_EQ(ItemIds(), std::vector<std::wstring>{L"Plant\\Line2\\Level"});
  // Connect is enabled, and disconnect and reconnect are disabled, because the server is not
  // connected.
  EXPECT_EQ(TreeMenu(NodePoint(Node(plant_->treeHandle))),
            (std::vector<std::wstring>{L"新建组...", L"-", L"连接", L"!断开连接", L"!重新连接", L"-",
                                       L"剪切\tCtrl+X", L"复制\tCtrl+C", L"!粘贴\tCtrl+V", L"删除\tDel", L"-",
                                       L"属性..."}));
  EXPECT_EQ(host_.model.currentServer, plant_);
  EXPECT_EQ(ListRows(List()), 0);
}

// Which of the commands are enabled, as the menus and keys see them.
std::map<UINT, bool> Availability(ViewTestHost& host) {
  // The callers compare the whole map, so a command that changes its state unexpectedly fails the
  // test as well.
  std::map<UINT, bool> enabled;
  for (UINT id : {kCommandNewConnection, kCommandNewGroup, kCommandNewItem, kCommandProperties, kCommandDelete,
                  kCommandCut, kCommandCopy, kCommandPaste, kCommandConnect, kCommandDisconnect, kCommandReconnect})
    enabled[id] = host.QueryCommandUi(id).enabled();
  return enabled;
}

TEST_F(GroupItemViewsTest, CommandAvailabilityFollowsModeAndSelection) {
  // The focus decides which view answers for the commands. At the end of this test the same group
  // is still selected, yet copy becomes disabled when the focus moves to the item list.
  SetFocus(Tree());
  ClearClipboard(host_.hwnd());
  // A server that is not connected, outside configuration mode.
  SelectNode(Node(plant_->treeHandle));
  EXPECT_EQ(Availability(host_), (std::map<UINT, bool>{{kCommandNewConnection, false}, {kCommandNewGroup, false},
                                                       {kCommandNewItem, false}, {kCommandProperties, false},
                                                       {kCommandDelete, false}, {kCommandCut, false},
                                                       {kCommandCopy, true}, {kCommandPaste, false},
                                                       {kCommandConnect, true}, {kCommandDisconnect, false},
                                                       {kCommandReconnect, false}}));
  host_.configurationMode = true;
  // A group record on the clipboard makes paste available on the selected server.
  ASSERT_TRUE(CopyGroupToClipboard(host_.hwnd(), *line2_));
  EXPECT_EQ(Availability(host_), (std::map<UINT, bool>{{kCommandNewConnection, true}, {kCommandNewGroup, true},
                                                       {kCommandNewItem, false}, {kCommandProperties, true},
                                                       {kCommandDelete, true}, {kCommandCut, true},
                                                       {kCommandCopy, true}, {kCommandPaste, true},
                                                       {kCommandConnect, true}, {kCommandDisconnect, false},
                                                       {kCommandReconnect, false}}));
  // A group: new item; a group record does not paste into a group.
  SelectNode(Node(line1_->treeHandle));
  EXPECT_EQ(Availability(host_), (std::map<UINT, bool>{{kCommandNewConnection, true}, {kCommandNewGroup, false},
                                                       {kCommandNewItem, true}, {kCommandProperties, true},
                                                       {kCommandDelete, true}, {kCommandCut, true},
                                                       {kCommandCopy, true}, {kCommandPaste, false},
                                                       {kCommandConnect, false}, {kCommandDisconnect, false},
                                                       {kCommandReconnect, false}}));
  // In the item list, copy needs a selected row.
  SetFocus(List());
  // Selecting the group filled the list again without selecting a row, so there is nothing to copy
  // yet.
  EXPECT_FALSE(host_.QueryCommandUi(kCommandCopy).enabled());
  SelectRow(0);
  EXPECT_TRUE(host_.QueryCommandUi(kCommandCopy).enabled());
}

// Holds the document's worker job inside its first event, while the main window asks what is
// available.
class HoldingLog : public IKEventLog {
 public:
  // The event is a manual-reset one and stays set once released. The main thread may call Release
  // before the worker has begun to wait, and the wait then returns at once.
  explicit HoldingLog(HWND window) : window_(window), release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HoldingLog() { CloseHandle(release_); }
  void AddEvent(EventKind, unsigned, std::string_view) override {
    // Only the first event is held. The exchange is atomic, so if two threads log at the same
    // moment, just one of them sees false and waits.
    if (held_.exchange(true)) return;
    // The message is posted, not sent, so the worker goes on to its wait while the main thread
    // picks the message up in its own time.
    PostMessageW(window_, WM_USER + 77, 0, 0);
    // The limit of 20 seconds lets the job go on if nobody calls Release, so the test fails
    // instead of hanging.
    WaitForSingleObject(release_, 20000);
  }
  void Release() { SetEvent(release_); }

 private:
  HWND window_;
  HANDLE release_;
  std::atomic<bool> held_{false};
};

TEST_F(GroupItemViewsTest, EveryCommandIsDisabledWhileAWorkerJobRuns) {
  host_.configurationMode = true;
  // Configuration mode, a server on the clipboard and the focus in the tree remove other reasons
  // for commands to be disabled, so that the busy flag is what counts.
  ASSERT_TRUE(CopyServerToClipboard(host_.hwnd(), *plant_));
  SetFocus(Tree());
  auto* unknown = NewServer("Ferrow.NoSuchServer");
  host_.UpdateAllViews(kHintServerAdded, unknown);
  ASSERT_EQ(host_.model.currentServer, unknown);
  // Shows that connect is available before the job starts; without this check, finding it disabled
  // later would prove nothing about the busy flag.
  ASSERT_TRUE(host_.QueryCommandUi(kCommandConnect).enabled());

  HoldingLog log(host_.hwnd());
  // From here on LogEvent reaches the holding log instead of the event view, so the first event of
  // the connect job stops its worker.
  SetEventLog(&log);
  std::map<UINT, bool> whileBusy;
  bool busy = false;
  // Runs on the main thread for the message WM_USER + 77 while the worker is held. The states are
  // only recorded here and checked later. Release comes last, since after it the job may end and
  // the busy flag may change under the queries.
  host_.OnUserMessage(77, [&](WPARAM, LPARAM) -> LRESULT {
    busy = host_.model.IsBusy();
    whileBusy = Availability(host_);
    whileBusy[kCommandClearMessages] = host_.QueryCommandUi(kCommandClearMessages).enabled();
    whileBusy[kCommandErrorsOnly] = host_.QueryCommandUi(kCommandErrorsOnly).enabled();
    log.Release();
    return 0;
  });
  // Clearing is disabled for an empty log in any case, so a row is needed to show the effect of
  // the busy flag. It goes straight to the view because LogEvent now leads to the holding log.
  host_.eventView->AddEvent(EventKind::kError, 0, "a row to clear");
  host_.PumpUntil([&] { return ListRows(host_.eventView->list()) == 1; });
  // The connect job fails on the worker thread and logs it there.
  host_.Command(kCommandConnect);
  // The event view is set again before the first ASSERT below: a failed ASSERT leaves the test and
  // destroys the holding log, which LogEvent must not reach any more.
  SetEventLog(host_.eventView);
  // Proves that the handler ran during the job. If it had not, the map would be empty and the loop
  // below would pass without checking a command.
  ASSERT_TRUE(busy);
  for (const auto& [id, enabled] : whileBusy) EXPECT_FALSE(enabled) << id;
  EXPECT_FALSE(host_.model.IsBusy());
  EXPECT_TRUE(host_.QueryCommandUi(kCommandConnect).enabled());
  EXPECT_TRUE(host_.QueryCommandUi(kCommandNewConnection).enabled());
}

// Each move is awaited by pumping and not checked at once, since Tab asks for the next view with a
// posted message. The order is tree, item list, event log.
TEST_F(GroupItemViewsTest, TabInEachViewMovesTheFocusToTheNext) {
  host_.SetActiveView(host_.groupView);
  SendMessageW(Tree(), WM_KEYDOWN, VK_TAB, 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.ActiveView() == host_.itemView; }));
  SendMessageW(List(), WM_KEYDOWN, VK_TAB, 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.ActiveView() == host_.eventView; }));
}

TEST_F(GroupItemViewsTest, RightClickInTheItemListSelectsAsAPersonExpects) {
  host_.configurationMode = true;
  SelectNode(Node(line1_->treeHandle));
  auto rowPoint = [&](int row) {
    RECT rect{};
    // The message reads the wanted part of the row from the left field and then replaces the whole
    // rectangle with the result.
    rect.left = LVIR_LABEL;
    SendMessageW(List(), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    POINT point{rect.left + 5, (rect.top + rect.bottom) / 2};
    ClientToScreen(List(), &point);
    return MAKELPARAM(point.x, point.y);
  };
  HWND view = host_.itemView->hwnd();
  SelectRow(0);
  SelectRow(1);
  // On a selected row the selection stays.
  EXPECT_EQ(ContextMenuEntries(host_, view, WM_CONTEXTMENU, 0, rowPoint(1)), std::vector<std::wstring>{L"属性..."});
  EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 1}));
  // On another row only that row.
  EXPECT_EQ(ContextMenuEntries(host_, view, WM_CONTEXTMENU, 0, rowPoint(2)), std::vector<std::wstring>{L"属性..."});
  EXPECT_EQ(SelectedRows(), std::vector<int>{2});
  // On empty space nothing stays selected, and no menu opens.
  RECT client{};
  GetClientRect(List(), &client);
  POINT empty{client.right - 5, client.bottom - 5};
  ClientToScreen(List(), &empty);
  // Sent directly instead of through ContextMenuEntries, because no menu is expected whose entries
  // could be read. With three rows in the list, the lower right corner lies clear of them.
  SendMessageW(view, WM_CONTEXTMENU, 0, MAKELPARAM(empty.x, empty.y));
  EXPECT_TRUE(SelectedRows().empty());
}

TEST_F(GroupItemViewsTest, EnterAndDoubleClickOpenThePropertiesAndSpaceOpensTheMenu) {
  host_.configurationMode = true;
  SetFocus(Tree());
  SelectNode(Node(line1_->treeHandle));
  SendMessageW(Tree(), WM_KEYDOWN, VK_RETURN, 0);
  SetFocus(List());
  SelectRow(1);
  // The notification is a bare header that names the list but no row, so the properties shown are
  // those of the selected row 1, "Temperature".
  NMHDR click{List(), 0, static_cast<UINT>(NM_DBLCLK)};
  SendMessageW(host_.itemView->hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
  // The host records each dialog as a text instead of opening it. The calls add up over the test,
  // which is why the later check still expects a size of 2.
  EXPECT_EQ(host_.dialogs.calls,
            (std::vector<std::string>{"properties of Line1", "properties of Plant\\Line1\\Temperature"}));
  // Outside configuration mode the properties are not available.
  host_.configurationMode = false;
  SendMessageW(List(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(host_.dialogs.calls.size(), 2u);
  host_.configurationMode = true;
  SetFocus(Tree());
  // Space in the tree opens the menu of the selected node. Its first entry is the one a right
  // click on a group gives.
  const std::vector<std::wstring> menu = ContextMenuEntries(host_, Tree(), WM_KEYDOWN, VK_SPACE, 0);
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front(), L"新建变量...");
}

// The hint goes through the servers in list order, so the selection ends on "Ferrow.Other", which
// was linked first and therefore stands last.
TEST_F(GroupItemViewsTest, SelectingEachServerEndsOnTheLast) {
  host_.UpdateAllViews(kHintSelectEachServer, nullptr);
  EXPECT_EQ(NodeText(Tree(), TreeView_GetSelection(Tree())), L"Ferrow.Other");
  EXPECT_EQ(host_.model.currentServer->progId, "Ferrow.Other");
}

TEST_F(GroupItemViewsTest, CopyAndPasteAGroupIntoAServerGivesItAUniqueName) {
  host_.configurationMode = true;
  SetFocus(Tree());
  SelectNode(Node(line2_->treeHandle));
  host_.Command(kCommandCopy);
  ASSERT_TRUE(ClipboardHasGroup());
  SelectNode(Node(plant_->treeHandle));
  host_.Command(kCommandPaste);
  ASSERT_EQ(plant_->groupCount, 3u);
  // The pasted group becomes the current one. Its source is still in the same server, so the name
  // "Line2" is taken and the copy must get another; the test leaves open which. The item ids are
  // copied unchanged.
  CKGroup* pasted = host_.model.currentGroup;
  ASSERT_NE(pasted, nullptr);
  EXPECT_NE(pasted->name, "Line2");
  EXPECT_EQ(NodeText(Tree(), TreeView_GetSelection(Tree())), text::ToWide(pasted->name));
  EXPECT_EQ(ItemIds(), std::vector<std::wstring>{L"Plant\\Line2\\Level"});
  EXPECT_TRUE(host_.model.IsModified());
}

TEST_F(GroupItemViewsTest, APastedServerGoesToTheFrontWithItsGroupsAndADeletedOneLeavesTheTree) {
  host_.configurationMode = true;
  SetFocus(Tree());
  // A server with a group, whose ProgID resolves nowhere: the paste's connect fails at once.
  CKServer* other = host_.model.FirstServer()->next;
  ASSERT_EQ(other->progId, "Ferrow.Other");
  CKGroup* spare = NewGroup(other, "Spare", {"Spare\\Item"});
  host_.UpdateAllViews(kHintGroupAdded, spare);
  SelectNode(Node(other->treeHandle));
  host_.Command(kCommandCopy);
  ASSERT_TRUE(ClipboardHasServer());
  host_.Command(kCommandPaste);
  ASSERT_EQ(host_.model.ServerCount(), 3u);
  CKServer* pasted = host_.model.FirstServer();
  // Source and copy have the same ProgID and the same text in the tree, so only the record's
  // address and the node of its handle tell them apart.
  ASSERT_NE(pasted, other);
  HTREEITEM root = TreeView_GetRoot(Tree());
  EXPECT_EQ(root, Node(pasted->treeHandle));
  EXPECT_EQ(NodeText(Tree(), root), L"Ferrow.Other");
  EXPECT_EQ(NodeText(Tree(), TreeView_GetChild(Tree(), root)), L"Spare");

  SelectNode(root);
  host_.Command(kCommandDelete);
  EXPECT_EQ(host_.model.ServerCount(), 2u);
  // Before the delete the tree has seven nodes: three servers and the groups "Line1", "Line2" and
  // "Spare" twice. The pasted server takes its own "Spare" with it, which leaves five.
  EXPECT_EQ(TreeView_GetCount(Tree()), 5u);  // two servers, three groups
  EXPECT_EQ(NodeText(Tree(), TreeView_GetRoot(Tree())), L"Ferrow.PlantSimulator");
}

TEST_F(GroupItemViewsTest, TheCellUnderTheMouseGivesTheTooltipItsText) {
  SelectNode(Node(line1_->treeHandle));
  auto moveTo = [&](int row, int column) {
    RECT rect{};
    // On input the top field holds the column and the left field the wanted part; both are
    // overwritten by the rectangle of the cell.
    rect.top = column;
    rect.left = LVIR_BOUNDS;
    SendMessageW(List(), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    // The point lies 4 pixels from the left edge and not in the middle, because for column 0 the
    // bounds cover the whole row and their middle could fall into another column.
    SendMessageW(List(), WM_MOUSEMOVE, 0, MAKELPARAM(rect.left + 4, (rect.top + rect.bottom) / 2));
    wchar_t text[512] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = host_.itemView->hwnd();
    // The tooltip finds its tool by the window and the id together, and here the id is the handle
    // of the list.
    tool.uId = reinterpret_cast<UINT_PTR>(List());
    tool.lpszText = text;
    SendMessageW(host_.itemView->cellTip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
    return std::wstring(text);
  };
  EXPECT_EQ(moveTo(1, 0), L"Plant\\Line1\\Temperature");
  EXPECT_EQ(moveTo(1, 5), L"No Value");
  EXPECT_EQ(moveTo(2, 3), L"Unknown");
  // Going back to column 0 in another row checks that the text follows the row as well as the
  // column.
  EXPECT_EQ(moveTo(0, 0), L"Plant\\Line1\\Counter");
}

TEST_F(GroupItemViewsTest, DeletingTheSelectedItemsRemovesThemFromGroupAndList) {
  host_.configurationMode = true;
  SelectNode(Node(line1_->treeHandle));
  // The focus decides what the delete command removes: here the selected items, while with the
  // focus in the tree the same command deletes the group.
  SetFocus(List());
  // Two rows that are not neighbours: once row 0 is gone, the old row 2 has become row 1, so
  // deleting by the old row numbers would miss it.
  SelectRow(0);
  SelectRow(2);
  host_.Command(kCommandDelete);
  EXPECT_EQ(ItemIds(), std::vector<std::wstring>{L"Plant\\Line1\\Temperature"});
  EXPECT_EQ(line1_->itemCount, 1u);
}

TEST_F(GroupItemViewsTest, DeletingAGroupFromTheTreeMovesTheSelection) {
  host_.configurationMode = true;
  SelectNode(Node(line1_->treeHandle));
  SetFocus(Tree());
  host_.Command(kCommandDelete);
  EXPECT_EQ(plant_->groupCount, 1u);
  // After the delete line1_ serves only as an address to compare and must not be read through; the
  // model may not keep it as the current group.
  EXPECT_NE(host_.model.currentGroup, line1_);
  EXPECT_EQ(NodeText(Tree(), TreeView_GetChild(Tree(), Node(plant_->treeHandle))), L"Line2");
}

// Like the event view's settings test, this one fills the profile before Build and reads it again
// only after the window is destroyed. The widths are kept under the column's number as the key.
// Column 0 has no entry and gets its default of 120.
TEST(ItemViewSettingsTest, IntervalSortAndWidthsComeFromTheProfileAndGoBack) {
  ViewTestHost host;
  host.settings->SetInt("Item View", "Update Interval", 500);
  host.settings->SetInt("Item View", "Sort Column", 3);
  host.settings->SetInt("Item View", "Sort Order", 1);
  host.settings->SetInt("Item View", "4", 150);
  ASSERT_TRUE(host.Build());
  EXPECT_EQ(host.itemView->UpdateInterval(), 500u);
  HWND list = host.itemView->list();
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 4, 0), 150);
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 120);
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 3, 210);
  DestroyWindow(host.hwnd());
  EXPECT_EQ(host.settings->GetInt("Item View", "3", 0), 210);
  // Sort column and order were not changed in between, so they must come back as they were set.
  // The defaults of 0 passed here would show a lost entry.
  EXPECT_EQ(host.settings->GetInt("Item View", "Sort Column", 0), 3);
  EXPECT_EQ(host.settings->GetInt("Item View", "Sort Order", 0), 1);
}

}  // namespace
}  // namespace opcclient::views::testing
