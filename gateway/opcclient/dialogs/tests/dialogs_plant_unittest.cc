// The dialogs against the plant simulator in its own process, found through the OPC server-list
// stand-in: the server sheet (tree, new connection, status, interfaces), an existing group's
// sheet, the add-items dialog (browsing, validation, Duplicate) and the item properties.
#include <windows.h>

#include <comcat.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <prsht.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gateway/opcclient/dialogs/add_items_dialog.h"
#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/dialogs/group_sheet.h"
#include "gateway/opcclient/dialogs/item_properties_dialog.h"
#include "gateway/opcclient/dialogs/server_sheet.h"
#include "gateway/opcclient/dialogs/tests/dialog_driver.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

namespace opcclient::dialogs::testing {
namespace {

using views::testing::ViewTestHost;

// The simulator's tags for these tests: a hierarchy with a Chinese branch and a numbered tank.
const char kPlantTags[] =
    "Plant\\Line1\\Counter;I4;ro;counter\n"
    "Plant\\Line1\\Setpoint;R8;rw;none\n"
    "Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6;R8;ro;sine\n"  // Plant\车间\温度
    "Tank001;I4;rw;none\n";

// The same names as in kPlantTags, there in UTF-8 and here in UTF-16: 0x8F66 is E8 BD A6 there.
// Change both together, or the browser tests no longer find the branch.
const wchar_t kChineseBranch[] = L"\x8F66\x95F4";  // 车间
const wchar_t kChineseLeaf[] = L"\x6E29\x5EA6";    // 温度

// Keeps the group's own order, which the Duplicate test relies on when it compares the whole list.
std::vector<std::string> ItemIds(const CKGroup& group) {
  std::vector<std::string> ids;
  for (CKItem* item : group.Items()) ids.push_back(item->itemId);
  return ids;
}

// Gives each test its own simulator process, COM initialisation and host window with an empty
// model. Dialogs run on the test's thread while a DialogDriver script works them from another.
// Results go into locals captured by reference, which are to be read only after Join.
class PlantDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plant_.Start(100, kPlantTags)) << plant_.Output();
    ASSERT_TRUE(host_.Build());
    // Plays the receiver of the message that hands over an item in lParam. It records the pointer,
    // so a test can check which items came and how often, then repaints the views and marks the
    // model modified.
    host_.OnUserMessage(8, [this](WPARAM, LPARAM lParam) -> LRESULT {
      reAdded_.push_back(reinterpret_cast<CKItem*>(lParam));
      host_.UpdateAllViews(kHintRepaintItems, nullptr);
      host_.model.SetModified(true);
      return 0;
    });
  }

  // A connected server record of the simulator with one group `name`.
  CKGroup* ConnectedGroup(const char* name = "Line1", DWORD rate = 100) {
    // Adding the server record also connects it, so the simulator must already be running. The
    // checks in this helper are EXPECT because ASSERT can only be used in functions returning
    // void.
    CKServer* server = host_.model.AddNewServer(plantsim::kProgID, "");
    EXPECT_TRUE(server->connected);
    auto group = std::make_unique<CKGroup>(server);
    group->name = name;
    group->updateRate = rate;
    // The raw pointer is taken before ownership moves to the model. `itemMgt` being set afterwards
    // shows that the group exists on the server too, not just in the model.
    CKGroup* added = group.get();
    host_.model.AddNewGroup(server, std::move(group));
    EXPECT_TRUE(added->itemMgt);
    return added;
  }

  // Returns the item whether or not the server accepted it: "No.Such.Item" comes back with `valid`
  // false, so callers check that flag themselves. The group's model keeps ownership.
  CKItem* AddItem(CKGroup* group, const char* itemId, const char* name) {
    auto item = std::make_unique<CKItem>(group);
    item->itemId = itemId;
    item->itemName = name;
    item->active = TRUE;
    CKItem* raw = item.get();
    // Filled with push_back because a unique_ptr can only be moved, and a braced list would have
    // to copy it.
    std::vector<std::unique_ptr<CKItem>> items;
    items.push_back(std::move(item));
    host_.model.AddItemsToGroup(group, std::move(items));
    return raw;
  }

  // Members are destroyed in reverse order, so COM outlives the host, whose model holds interfaces
  // of the server, and the simulator outlives the host as well.
  com::ScopedComInit com_;
  plantsim::testing::PlantProcess plant_;
  ViewTestHost host_;
  std::vector<CKItem*> reAdded_;
};

// ---- Server sheet ------------------------------------------------------------------------------

// Answers the remote-computer dialog with `button` (no remote machine); the sheet that follows.
HWND OpenServerSheet(DWORD thread, int button) {
  // IDOK makes the sheet list the local servers and IDCANCEL leaves its tree empty, but the sheet
  // opens after either. Null means that one of the two dialogs did not come, and the calling
  // script then ends early.
  HWND remote = WaitForDialog(thread, L"Connect remote computer");
  if (!remote) return nullptr;
  Click(remote, button);
  return WaitForDialog(thread, L"Server Properties");
}

TEST_F(PlantDialogsTest, ANewConnectionThroughTheSheetListsTheSimulatorAndConnects) {
  std::wstring root, first, simulator, progId;
  // Starts at -1 so that a script that gave up early is not taken for a simulator found at index
  // 0.
  int simulatorIndex = -1;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = OpenServerSheet(thread, IDOK);
    if (!sheet) return;
    HWND page = CurrentPage(sheet);
    HWND tree = GetDlgItem(page, IDC_SERVER_TREE);
    root = TreeText(tree, TreeRoot(tree));
    const std::vector<HTREEITEM> children = TreeChildren(tree, TreeRoot(tree));
    if (children.empty()) return;
    first = TreeText(tree, children.front());
    for (size_t i = 0; i < children.size(); ++i) {
      const std::wstring text = TreeText(tree, children[i]);
      // Compares what follows the first underscore: "0_Ferrow.PlantSimulator" gives
      // "Ferrow.PlantSimulator". The name has 21 characters and the shortest prefix 2, so a proper
      // label has at least 23. The length check comes first and also keeps out a bare name without
      // a prefix.
      if (text.size() > 22 && text.substr(text.find(L'_') + 1) == plantsim::kProgIDWide) {
        simulator = text;
        simulatorIndex = static_cast<int>(i);
        // Sent, not posted: the selection has been handled when this returns, so the ProgID field
        // read after the loop already shows the chosen server.
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(children[i]));
      }
    }
    progId = Text(page, IDC_PROG_ID);
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  CKServer* server = RunNewServerSheet(host_.hwnd(), host_.model);
  // Join comes before the first check: the script's thread writes the captured strings, and only
  // its end guarantees that they are complete.
  driver.Join();
  EXPECT_EQ(root, L"Local OPC Servers");
  EXPECT_EQ(first.substr(0, 2), L"0_");
  ASSERT_GE(simulatorIndex, 0) << "the simulator is not listed";
  // The number in a label is the node's place among the root's children, so the node at index 2
  // must read "2_" and the ProgID.
  EXPECT_EQ(simulator, std::to_wstring(simulatorIndex) + L"_" + plantsim::kProgIDWide);
  EXPECT_EQ(progId, plantsim::kProgIDWide);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(host_.model.FirstServer(), server);
  EXPECT_TRUE(server->connected);
  EXPECT_TRUE(server->IsAlive());
  EXPECT_EQ(server->progId, plantsim::kProgID);
  EXPECT_TRUE(host_.model.IsModified());
}

TEST_F(PlantDialogsTest, CancellingTheRemoteComputerLeavesTheTreeEmpty) {
  int nodes = -1;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = OpenServerSheet(thread, IDCANCEL);
    if (!sheet) return;
    // Counts the nodes of the whole tree, so 0 means that even the "Local OPC Servers" root is
    // absent. The initial -1 tells this apart from a sheet that never opened.
    nodes = static_cast<int>(SendMessageW(GetDlgItem(CurrentPage(sheet), IDC_SERVER_TREE), TVM_GETCOUNT, 0, 0));
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
  EXPECT_EQ(RunNewServerSheet(host_.hwnd(), host_.model), nullptr);
  driver.Join();
  EXPECT_EQ(nodes, 0);
  EXPECT_EQ(host_.model.ServerCount(), 0u);
}

// Sixty more OPC DA 2.0 servers in the registry, gone again at the end.
class ManyServers {
 public:
  // Writes real class registrations under HKEY_CLASSES_ROOT, so an instance should live no longer
  // than the test that needs it.
  ManyServers() {
    for (int i = 0; i < 60; ++i) {
      // Only the first field changes, from 0xF3770200 to 0xF377023B for i = 59, so the sixty class
      // ids are distinct.
      GUID clsid = {
          0xF3770200u + static_cast<unsigned>(i), 0x5A1E, 0x4C11, {0x9E, 0x1D, 0x7A, 0x60, 0x55, 0x10, 0x02, 0x00}};
      // A GUID's text is 38 characters with its braces, 39 with the terminator, so 40 is enough.
      wchar_t text[40];
      StringFromGUID2(clsid, text, 40);
      const std::wstring key = std::wstring(L"CLSID\\") + text;
      const std::wstring progId = L"Ferrow.ManyServer." + std::to_wstring(i);
      Set(key, L"Ferrow test server");
      Set(key + L"\\LocalServer32", L"C:\\nowhere\\fake.exe");
      Set(key + L"\\ProgID", progId);
      wchar_t category[40];
      StringFromGUID2(CATID_OPCDAServer20, category, 40);
      // The key's presence marks the class as an OPC DA 2.0 server in the component categories;
      // its value is empty because nothing is stored there.
      Set(key + L"\\Implemented Categories\\" + category, L"");
      keys_.push_back(key);
    }
  }
  ~ManyServers() {
    // Deletes the class key with its subkeys. A key that could not be created is simply not found
    // here, and the loop goes on.
    for (const std::wstring& key : keys_) RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  }

 private:
  // Writes the key's default value, creating missing parent keys on the way. A failure is silent
  // here; it shows up in the test's count of at least sixty servers.
  static void Set(const std::wstring& path, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    // The size is in bytes and includes the terminator: "Ferrow test server" has 18 characters, so
    // (18 + 1) * 2 = 38 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  std::vector<std::wstring> keys_;
};

TEST_F(PlantDialogsTest, OfSixtyRegisteredServersTheTreeListsFifty) {
  ManyServers many;
  // With a limit of 1000 the listing finds at least sixty servers. Without this check, a tree of
  // fifty could just mean that no more were registered.
  ASSERT_GE(ListOpcServers("", 1000).size(), 60u);
  int children = -1;
  std::wstring last;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = OpenServerSheet(thread, IDOK);
    if (!sheet) return;
    HWND tree = GetDlgItem(CurrentPage(sheet), IDC_SERVER_TREE);
    const std::vector<HTREEITEM> nodes = TreeChildren(tree, TreeRoot(tree));
    children = static_cast<int>(nodes.size());
    if (!nodes.empty()) last = TreeText(tree, nodes.back());
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  });
  RunNewServerSheet(host_.hwnd(), host_.model);
  driver.Join();
  EXPECT_EQ(children, 50);
  // Labels count from 0, so the fiftieth and last node starts with "49_".
  EXPECT_EQ(last.substr(0, 3), L"49_");
}

TEST_F(PlantDialogsTest, StatusAndInterfacesOfAConnectedServer) {
  CKServer* server = host_.model.AddNewServer(plantsim::kProgID, "");
  ASSERT_TRUE(server->connected);
  std::wstring status;
  std::vector<std::vector<std::wstring>> rows;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = WaitForDialog(thread, L"Server Properties");
    if (!sheet) return;
    status = Text(CurrentPage(sheet), IDC_STATUS_TEXT);
    PostMessageW(sheet, PSM_SETCURSEL, 1, 0);
    HWND list = nullptr;
    // The page change was posted, so the current page may still be the status page, which has no
    // interface list. Polling for the control itself shows when the second page is there.
    WaitUntil([&] {
      HWND page = CurrentPage(sheet);
      list = page ? GetDlgItem(page, IDC_INTERFACE_LIST) : nullptr;
      return list != nullptr;
    });
    // `list` stays null when the wait ran out; `rows` is then empty and the size check below fails
    // instead of the script reading from a null window.
    for (int row = 0; list && row < ListRows(list); ++row) {
      rows.push_back({ListCell(list, row, 0), ListCell(list, row, 1), ListCell(list, row, 2)});
    }
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  RunServerPropertiesSheet(host_.hwnd(), *server);
  driver.Join();

  // rfind from position 0 can match only at the start, so this checks that the status begins with
  // the ProgID line.
  EXPECT_EQ(status.rfind(L"ProgID:\t\t\tFerrow.PlantSimulator\r\n", 0), 0u) << text::ToNarrow(status);
  EXPECT_TRUE(std::regex_search(text::ToNarrow(status), std::regex("\r\nVendor:\t\t\t[^\r]+\r\n")))
      << text::ToNarrow(status);
  EXPECT_NE(status.find(L"Server State:\t\tRunning\r\n"), std::wstring::npos);
  // The test adds no group to the server, hence 0.
  EXPECT_NE(status.find(L"Group Count:\t\t0\r\n"), std::wstring::npos);
  for (const char* line : {"Start Time:\t\t", "Current Time:\t\t", "Last Update Time:\t"}) {
    // Hours, minutes, seconds and milliseconds, all separated by colons, as in 09:05:07:042. Only
    // the form is checked, as the values change from run to run.
    EXPECT_TRUE(std::regex_search(text::ToNarrow(status),
                                  std::regex(std::string(line) + "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\r\n")))
        << line;
  }
  // The line belongs to servers with a remote machine; the next test sets one and expects it.
  EXPECT_EQ(status.find(L"Remote Machine"), std::wstring::npos);

  // The third column is compared with what the dialogs' own function reports for this server. The
  // fixed checks after the loop make sure that the two do not merely agree on a wrong "No".
  const std::vector<InterfaceRow> expected = ServerInterfaceRows(*server);
  ASSERT_EQ(rows.size(), 7u);
  const char* names[] = {"IOPCServer",
                         "IOPCBrowseServerAddressSpace",
                         "IOPCServerPublicGroups",
                         "IPersistFile",
                         "IOPCCommon (2.0 only)",
                         "IOPCItemProperties (2.0 only)",
                         "IConnectionPointContainer (2.0 only)"};
  // Runs parallel to `names`: entry i says whether names[i] is shown as required. Both need the
  // same seven entries in the order of the list's rows.
  const bool required[] = {true, false, false, false, true, true, true};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], text::ToWide(names[i]));
    EXPECT_EQ(rows[i][1], required[i] ? L"Yes" : L"No") << names[i];
    EXPECT_EQ(rows[i][2], expected[i].supported ? L"Yes" : L"No") << names[i];
  }
  // What the simulator has: every required interface and the browser.
  EXPECT_EQ(rows[0][2], L"Yes");
  EXPECT_EQ(rows[1][2], L"Yes");
  EXPECT_EQ(rows[5][2], L"Yes");
}

TEST_F(PlantDialogsTest, TheStatusOfAServerThatIsNotThereSaysSo) {
  // This record is never added to the model or connected, so the text has only what the record
  // itself knows, the ProgID and the machine, and then the line about the unknown status.
  CKServer server(&host_.model);
  server.progId = "Nobody.Here";
  server.remoteMachine = "far";
  EXPECT_EQ(ServerStatusText(server), "ProgID:\t\t\tNobody.Here\r\nRemote Machine:\tfar\r\nUnable to determine status");
}

// ---- Group sheet -------------------------------------------------------------------------------

TEST_F(PlantDialogsTest, EditingAnExistingGroupsRateSetsItOnTheServerAndShowsTheRevisedRate) {
  // 500 differs both from the 1 typed later and from the 100 the simulator turns it into, so the
  // three readings cannot be confused.
  CKGroup* group = ConnectedGroup("Line1", 500);
  ASSERT_TRUE(group->groupStateMgt);
  std::wstring caption, shownBefore, shownAfterApply, nameAfterApply;
  DialogDriver driver([&](DWORD thread) {
    HWND sheet = WaitForDialog(thread, L"Group Properties [Item Count: 0]");
    if (!sheet) return;
    HWND page = CurrentPage(sheet);
    shownBefore = Text(page, IDC_UPDATE_RATE);
    SetText(page, IDC_UPDATE_RATE, L"1");
    SetText(page, IDC_GROUP_NAME, L"Renamed");
    PostMessageW(sheet, PSM_APPLY, 0, 0);
    // Apply was posted, so the field still reads "1" until the sheet has handled it. The text
    // changing to something else is the sign that the revised rate has arrived.
    WaitUntil([&] { return Text(page, IDC_UPDATE_RATE) != L"1"; });
    shownAfterApply = Text(page, IDC_UPDATE_RATE);
    nameAfterApply = Text(page, IDC_GROUP_NAME);
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  RunGroupPropertiesSheet(host_.hwnd(), *group);
  driver.Join();
  EXPECT_EQ(shownBefore, L"500");
  // The simulator's fastest rate is 100 ms: it revises 1 to that.
  EXPECT_EQ(shownAfterApply, L"100");
  EXPECT_EQ(nameAfterApply, L"Renamed");
  EXPECT_EQ(group->updateRate, 100u);
  EXPECT_EQ(group->name, "Renamed");
  DWORD rate = 0, locale = 0;
  BOOL active = FALSE;
  LONG bias = 0;
  FLOAT deadband = 0;
  OPCHANDLE client = 0, serverHandle = 0;
  com::TaskMem<wchar_t> name;
  // Asks the server's group directly, so the test does not rest on the dialog and the model
  // agreeing with each other. The server allocates the name and the caller has to free it, hence
  // the TaskMem.
  ASSERT_EQ(
      group->groupStateMgt->GetState(&rate, &active, name.put(), &bias, &deadband, &locale, &client, &serverHandle),
      S_OK);
  EXPECT_EQ(rate, 100u);
  EXPECT_EQ(text::ToNarrow(name.get()), "Renamed");
  EXPECT_EQ(client, group->Handle());
  EXPECT_TRUE(host_.model.IsModified());
}

// ---- Add items ---------------------------------------------------------------------------------

TEST_F(PlantDialogsTest, TheBrowserWalksTheHierarchyAndAddLeavesAddsFullItemIds) {
  CKGroup* group = ConnectedGroup();
  std::vector<std::wstring> top, plant, leaves;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
    HTREEITEM root = TreeRoot(tree);
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    // Of the tags only "Plant" is a branch at the top; Tank001 is a leaf and must not appear in
    // the tree.
    for (HTREEITEM node : TreeChildren(tree, root)) top.push_back(TreeText(tree, node));
    HTREEITEM plantNode = TreeChildNamed(tree, root, L"Plant");
    if (!plantNode) return;
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(plantNode));
    for (HTREEITEM node : TreeChildren(tree, plantNode)) plant.push_back(TreeText(tree, node));
    HTREEITEM chinese = TreeChildNamed(tree, plantNode, kChineseBranch);
    if (!chinese) return;
    // Selecting the branch fills the leaf list. The message is sent, so the list can be read
    // straight after it.
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(chinese));
    leaves = ListBoxTexts(GetDlgItem(dialog, IDC_LEAF_LIST));
    Click(dialog, IDC_ADD_LEAVES);
    // Click only posts the command. The count shows that the leaf has been taken before OK is
    // posted.
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 1"; });
    Click(dialog, IDOK);
  });
  RunAddItemsDialog(host_.hwnd(), *group, nullptr);
  driver.Join();
  EXPECT_EQ(top, std::vector<std::wstring>{L"Plant"});
  // Sorted because the order in which a server lists its branches is not part of the test.
  std::sort(plant.begin(), plant.end());
  EXPECT_EQ(plant, (std::vector<std::wstring>{L"Line1", kChineseBranch}));
  EXPECT_EQ(leaves, std::vector<std::wstring>{kChineseLeaf});
  // The list box shows only the leaf's own name, but the item gets the full path, here in UTF-8.
  ASSERT_EQ(ItemIds(*group), std::vector<std::string>{"Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE6\xB8\xA9\xE5\xBA\xA6"});
  EXPECT_TRUE(group->Items()[0]->valid);
}

// Types `itemId`, duplicates it `count` times and presses OK.
void DuplicateAndAdd(DWORD thread, const std::wstring& itemId, int count, std::wstring* lastShown) {
  HWND dialog = WaitForDialog(thread, L"Add Items");
  if (!dialog) return;
  SetText(dialog, IDC_ITEM_ID, itemId);
  Click(dialog, IDC_DUPLICATE_ITEM);
  HWND countDialog = WaitForDialog(thread, L"Duplicate Item");
  if (!countDialog) return;
  SetText(countDialog, IDC_DUPLICATE_COUNT, std::to_wstring(count));
  Click(countDialog, IDOK);
  // Waits for the effect of the count dialog before reading the id field. For Tank001 and 3 the
  // count becomes 3 while the field moves on to Tank004.
  WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: " + std::to_wstring(count); });
  *lastShown = Text(dialog, IDC_ITEM_ID);
  // OK also takes the id still in the field, so a count of 3 ends in four items, Tank001 to
  // Tank004.
  Click(dialog, IDOK);
}

TEST_F(PlantDialogsTest, DuplicateCountsTheItemIdOn) {
  CKGroup* group = ConnectedGroup();
  std::wstring shown;
  DialogDriver driver([&](DWORD thread) { DuplicateAndAdd(thread, L"Tank001", 3, &shown); });
  RunAddItemsDialog(host_.hwnd(), *group, nullptr);
  driver.Join();
  EXPECT_EQ(shown, L"Tank004");
  EXPECT_EQ(ItemIds(*group), (std::vector<std::string>{"Tank001", "Tank002", "Tank003", "Tank004"}));
}

TEST_F(PlantDialogsTest, AFailedValidationAsksWhetherToAddTheItemAnyway) {
  CKGroup* group = ConnectedGroup();
  std::wstring question, countAfterNo, idAfterNo, countAfterYes;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Add Items");
    if (!dialog) return;
    SetCheck(dialog, IDC_AUTO_VALIDATE, true);
    SetText(dialog, IDC_ITEM_ID, L"No.Such.Item");
    Click(dialog, IDC_NEW_ITEM);
    if (!AnswerMessageBox(thread, L"Item validation for", IDNO, &question)) return;
    // WaitForDialog accepts only enabled windows, and the Add Items dialog is disabled while the
    // message box is open. Finding it again therefore means that the box is gone and the answer is
    // being dealt with.
    WaitForDialog(thread, L"Add Items");
    countAfterNo = Text(dialog, IDC_ITEM_COUNT);
    idAfterNo = Text(dialog, IDC_ITEM_ID);
    // The id was left in its field after No, so the same item can be tried again without typing
    // it.
    Click(dialog, IDC_NEW_ITEM);
    if (!AnswerMessageBox(thread, L"Item validation for", IDYES)) return;
    WaitUntil([&] { return Text(dialog, IDC_ITEM_COUNT) == L"Item Count: 1"; });
    countAfterYes = Text(dialog, IDC_ITEM_COUNT);
    Click(dialog, IDOK);
  });
  RunAddItemsDialog(host_.hwnd(), *group, nullptr);
  driver.Join();
  EXPECT_TRUE(std::regex_search(text::ToNarrow(question),
                                std::regex("Item validation for 'No\\.Such\\.Item' failed \\(0x[0-9A-F]{8}\\)\\.  "
                                           "Do you want to add this item anyway\\?")))
      << text::ToNarrow(question);
  // The message must carry the error code of the failed validation, and zero would mean success.
  EXPECT_EQ(question.find(L"0x00000000"), std::wstring::npos);
  EXPECT_EQ(countAfterNo, L"Item Count: 0");
  EXPECT_EQ(idAfterNo, L"No.Such.Item");
  EXPECT_EQ(countAfterYes, L"Item Count: 1");
  EXPECT_EQ(ItemIds(*group), std::vector<std::string>{"No.Such.Item"});
}

// ---- Item properties ---------------------------------------------------------------------------

TEST_F(PlantDialogsTest, ANameEditedOnTheFirstOfTwoItemsIsDroppedWhenMovingOn) {
  CKGroup* group = ConnectedGroup();
  CKItem* first = AddItem(group, "Plant\\Line1\\Counter", "First");
  CKItem* second = AddItem(group, "Tank001", "Second");
  ASSERT_TRUE(first->valid && second->valid);
  std::wstring secondShown;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Item Properties");
    if (!dialog) return;
    SetText(dialog, IDC_ITEM_NAME, L"Changed");
    Click(dialog, IDC_NEXT_ITEM);
    // The id changing to Tank001 shows that the dialog has moved to the second item; the name read
    // before that would still be the first one's.
    WaitUntil([&] { return Text(dialog, IDC_ITEM_ID) == L"Tank001"; });
    secondShown = Text(dialog, IDC_ITEM_NAME);
    SetText(dialog, IDC_ITEM_NAME, L"Second changed");
    Click(dialog, IDOK);
  });
  CKItem* items[] = {first, second};
  RunItemPropertiesDialog(host_.hwnd(), items);
  driver.Join();
  EXPECT_EQ(secondShown, L"Second");
  // Moving on drops the edit of the first item, while OK keeps the one made on the item shown
  // last.
  EXPECT_EQ(first->itemName, "First");
  EXPECT_EQ(second->itemName, "Second changed");
  EXPECT_TRUE(host_.model.IsModified());
}

// Whether the group's server holds item `item` active, from the server's item attributes.
bool ActiveOnServer(CKGroup* group, CKItem* item) {
  // The answer comes from the server's own attribute list, not from `item->active`, which the
  // dialog changes locally. False also stands for a failed enumeration and for an item the server
  // does not have.
  com::ComPtr<IEnumOPCItemAttributes> attributes;
  if (FAILED(group->itemMgt->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                              reinterpret_cast<IUnknown**>(attributes.put())))) {
    return false;
  }
  bool active = false;
  for (;;) {
    OPCITEMATTRIBUTES* entry = nullptr;
    ULONG fetched = 0;
    // Fetches one entry at a time; at the end Next returns S_FALSE, which ends the loop along with
    // real errors.
    if (attributes->Next(1, &entry, &fetched) != S_OK || fetched != 1 || !entry) break;
    // Client handles are the ones given to the server when the items were added, so they lead back
    // to the record.
    if (entry->hClient == item->Handle()) active = entry->bActive != FALSE;
    // The server allocates the entry and what it points to, and the caller frees them. The
    // strings, the blob and the variant go first, because their pointers are read from the entry
    // itself.
    CoTaskMemFree(entry->szAccessPath);
    CoTaskMemFree(entry->szItemID);
    if (entry->pBlob) CoTaskMemFree(entry->pBlob);
    VariantClear(&entry->vEUInfo);
    CoTaskMemFree(entry);
  }
  return active;
}

TEST_F(PlantDialogsTest, UntickingActiveDeactivatesTheItemOnTheServerAtOnce) {
  CKGroup* group = ConnectedGroup();
  CKItem* item = AddItem(group, "Plant\\Line1\\Counter", "Counter");
  ASSERT_TRUE(item->valid);
  // Needed as a starting point: a false result later then means that something changed, not that
  // the item was never active.
  ASSERT_TRUE(ActiveOnServer(group, item));
  bool activeWhileOpen = true;
  DialogDriver driver([&](DWORD thread) {
    // COM is initialised per thread, and this script calls the server itself through
    // ActiveOnServer.
    com::ScopedComInit com;
    HWND dialog = WaitForDialog(thread, L"Item Properties");
    if (!dialog) return;
    SetCheck(dialog, IDC_ACTIVE, false);
    WaitUntil([&] { return !ActiveOnServer(group, item); });
    // Read before Cancel is pressed, which proves that unticking acts at once. Cancel does not
    // take it back either: the item is still inactive at the end.
    activeWhileOpen = ActiveOnServer(group, item);
    Click(dialog, IDCANCEL);
  });
  CKItem* items[] = {item};
  RunItemPropertiesDialog(host_.hwnd(), items);
  driver.Join();
  EXPECT_FALSE(activeWhileOpen);
  EXPECT_FALSE(item->active);
}

TEST_F(PlantDialogsTest, AnItemThatIsNotValidIsRenamedAndAddedByItself) {
  CKGroup* group = ConnectedGroup();
  CKItem* item = AddItem(group, "No.Such.Item", "Tank");
  ASSERT_FALSE(item->valid);
  bool idEditable = false;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Item Properties");
    if (!dialog) return;
    // The id can be edited only for an item the server did not accept; the test of the Advanced
    // button expects the read-only style for a valid one.
    idEditable = (GetWindowLongW(GetDlgItem(dialog, IDC_ITEM_ID), GWL_STYLE) & ES_READONLY) == 0;
    SetText(dialog, IDC_ITEM_ID, L"Tank001");
    Click(dialog, IDOK);
  });
  CKItem* items[] = {item};
  RunItemPropertiesDialog(host_.hwnd(), items);
  driver.Join();
  EXPECT_TRUE(idEditable);
  EXPECT_EQ(item->itemId, "Tank001");
  EXPECT_TRUE(item->valid);
  EXPECT_NE(item->serverHandle, 0u);
  // Tank001 is declared as I4 in kPlantTags, so the type shows that the server accepted the new
  // id.
  EXPECT_EQ(item->dataType, VT_I4);
  // The whole list is compared: the item was handed to the host exactly once, and no other item
  // was.
  EXPECT_EQ(reAdded_, std::vector<CKItem*>{item});
  EXPECT_TRUE(host_.model.IsModified());
}

TEST_F(PlantDialogsTest, AdvancedAsksTheServerForTheItemsProperties) {
  CKGroup* group = ConnectedGroup();
  CKItem* item = AddItem(group, "Tank001", "Tank");
  bool idReadOnly = false;
  int rows = -1;
  DialogDriver driver([&](DWORD thread) {
    HWND dialog = WaitForDialog(thread, L"Item Properties");
    if (!dialog) return;
    idReadOnly = (GetWindowLongW(GetDlgItem(dialog, IDC_ITEM_ID), GWL_STYLE) & ES_READONLY) != 0;
    Click(dialog, IDC_ADVANCED);
    // The click is only posted, so the script waits until the simulator has logged the question
    // before it counts the rows and closes the dialog.
    plant_.WaitForOutput("QueryAvailableProperties [Tank001]", 10000);
    rows = ListRows(GetDlgItem(dialog, IDC_PROPERTY_LIST));
    Click(dialog, IDCANCEL);
  });
  CKItem* items[] = {item};
  RunItemPropertiesDialog(host_.hwnd(), items);
  driver.Join();
  EXPECT_TRUE(idReadOnly);
  // The simulator lists no properties: it answers E_NOTIMPL after logging the question.
  EXPECT_NE(plant_.Output().find("QueryAvailableProperties [Tank001]"), std::string::npos);
  // The script sets 0 only after reading the list; -1 would mean that the dialog never came.
  EXPECT_EQ(rows, 0);
}

TEST(PropertyValueTextTest, EachTypeHasItsText) {
  struct Case {
    VARTYPE type;
    double number;
    const char* text;
  };
  // A double holds each of these values, including 4000000000, which is too large for a signed
  // 32-bit number. VT_BOOL expects the raw -1 of VARIANT_TRUE, not a word, and VT_CY stands for
  // the types without a text of their own.
  for (const Case& c :
       {Case{VT_I2, -5, "-5"}, Case{VT_I4, 70000, "70000"}, Case{VT_R4, 0.5, "0.5"}, Case{VT_R8, 1e20, "1E+20"},
        Case{VT_BOOL, -1, "-1"}, Case{VT_I1, -3, "-3"}, Case{VT_UI1, 200, "200"}, Case{VT_UI2, 60000, "60000"},
        Case{VT_UI4, 4000000000.0, "4000000000"}, Case{VT_CY, 1, "<Bad VARTYPE>"}}) {
    VARIANT value;
    VariantInit(&value);
    value.vt = c.type;
    // Sets the union member that belongs to the type. VT_CY falls to the default and leaves the
    // value unset, since its expected text depends on the type alone.
    switch (c.type) {
      case VT_I2:
        value.iVal = static_cast<SHORT>(c.number);
        break;
      case VT_I4:
        value.lVal = static_cast<LONG>(c.number);
        break;
      case VT_R4:
        value.fltVal = static_cast<FLOAT>(c.number);
        break;
      case VT_R8:
        value.dblVal = c.number;
        break;
      case VT_BOOL:
        value.boolVal = static_cast<VARIANT_BOOL>(c.number);
        break;
      case VT_I1:
        value.cVal = static_cast<CHAR>(c.number);
        break;
      case VT_UI1:
        value.bVal = static_cast<BYTE>(c.number);
        break;
      case VT_UI2:
        value.uiVal = static_cast<USHORT>(c.number);
        break;
      case VT_UI4:
        value.ulVal = static_cast<ULONG>(c.number);
        break;
      default:
        break;
    }
    EXPECT_EQ(PropertyValueText(value), c.text) << c.type;
  }
  VARIANT date;
  VariantInit(&date);
  date.vt = VT_DATE;
  // A DATE counts days: .5 is noon, and 3 * 60 + 4 = 184 seconds divided by the 86400 of a day
  // adds 3 minutes and 4 seconds. The whole days, 45000, do not appear in the text.
  date.date = 45000.5 + (3.0 * 60 + 4) / 86400.0;  // 12:03:04
  EXPECT_EQ(PropertyValueText(date), "12:03:04");
}

}  // namespace
}  // namespace opcclient::dialogs::testing
