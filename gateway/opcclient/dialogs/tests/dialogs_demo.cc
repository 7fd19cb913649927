// The project dialogs over the plant simulator, for pictures under Xvfb (not run by ctest):
//   opcclient_dialogs_demo WHICH [SECONDS]
// WHICH: remote, server, status, interfaces, group, additems, duplicate, properties. The dialog is
// filled as an operator would have it, shown for SECONDS (default 6) and then cancelled.
#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gateway/opcclient/dialogs/add_items_dialog.h"
#include "gateway/opcclient/dialogs/dialogs_resource.h"
#include "gateway/opcclient/dialogs/group_sheet.h"
#include "gateway/opcclient/dialogs/item_properties_dialog.h"
#include "gateway/opcclient/dialogs/server_sheet.h"
#include "gateway/opcclient/dialogs/tests/dialog_driver.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "platform/com/scoped_com_init.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

using namespace opcclient;
using namespace opcclient::dialogs;
using namespace opcclient::dialogs::testing;

namespace {

// The flush lets a program reading this output through a pipe see the line at once, since piped
// output is otherwise held in a buffer. The sleep is on the driver's thread, so the dialog's own
// thread goes on painting meanwhile.
void Hold(int seconds) {
  std::printf("SHOWING\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);  // time for the picture, then the driver cancels
}

}  // namespace

// Exit codes: 2 when the simulator does not start, 1 when the host window cannot be built, 3 for
// an unknown WHICH. Otherwise 0, even when a script gave up because its dialog never came, so
// SHOWING in the output is the sign that there was something to picture.
int wmain(int argc, wchar_t** argv) {
  const std::wstring which = argc > 1 ? argv[1] : L"additems";
  // _wtoi gives 0 for text that is not a number, and the dialog is then cancelled without a pause.
  const int seconds = argc > 2 ? _wtoi(argv[2]) : 6;
  // Declared first so that it is destroyed last: COM stays initialised until the host and its
  // model are gone.
  com::ScopedComInit com;
  plantsim::testing::PlantProcess plant;
  if (!plant.Start(500)) return 2;
  views::testing::ViewTestHost host;
  if (!host.Build()) return 1;
  ShowWindow(host.hwnd(), SW_HIDE);

  CKServer* server = host.model.AddNewServer(plantsim::kProgID, "");
  auto group = std::make_unique<CKGroup>(server);
  group->name = "Line1";
  // Taken before the move below, which leaves `group` empty; the model owns the record from then
  // on.
  CKGroup* line1 = group.get();
  host.model.AddNewGroup(server, std::move(group));
  std::vector<std::unique_ptr<CKItem>> records;
  // The group branch waits for a caption with "Item Count: 2", so a change to the number of items
  // here must be made there too.
  for (const char* id : {"Plant\\Line1\\Temperature", "Plant\\Line1\\Counter"}) {
    auto item = std::make_unique<CKItem>(line1);
    item->itemId = id;
    item->itemName = "Line 1";
    item->decimalDigits = "2";
    item->active = TRUE;
    records.push_back(std::move(item));
  }
  host.model.AddItemsToGroup(line1, std::move(records));

  if (which == L"remote" || which == L"server") {
    // The script has to be running before the Run call below, which keeps this thread in the
    // dialog's loop until the dialog closes. The captured locals outlive that call.
    DialogDriver driver([&](DWORD thread) {
      HWND remote = WaitForDialog(thread, L"Connect remote computer");
      if (!remote) return;
      if (which == L"remote") Hold(seconds);
      // Cancelling the remote dialog still leads to the server sheet, so the script goes on to
      // wait for the sheet and cancel it in both cases.
      Click(remote, which == L"remote" ? IDCANCEL : IDOK);
      HWND sheet = WaitForDialog(thread, L"Server Properties");
      if (!sheet) return;
      HWND tree = GetDlgItem(CurrentPage(sheet), IDC_SERVER_TREE);
      for (HTREEITEM node : TreeChildren(tree, TreeRoot(tree))) {
        const std::wstring text = TreeText(tree, node);
        // Searched for, not compared, because a node's label has its index in front, as in "0_"
        // and the ProgID.
        if (text.find(plantsim::kProgIDWide) != std::wstring::npos) {
          SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
        }
      }
      if (which == L"server") Hold(seconds);
      PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    RunNewServerSheet(host.hwnd(), host.model);
  } else if (which == L"status" || which == L"interfaces") {
    DialogDriver driver([&](DWORD thread) {
      HWND sheet = WaitForDialog(thread, L"Server Properties");
      if (!sheet) return;
      // Pages count from 0, so 1 is the second page, the one with the interface list.
      if (which == L"interfaces") SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
      Hold(seconds);
    });
    RunServerPropertiesSheet(host.hwnd(), *server);
  } else if (which == L"group") {
    DialogDriver driver([&](DWORD thread) {
      if (WaitForDialog(thread, L"Group Properties [Item Count: 2]")) Hold(seconds);
    });
    RunGroupPropertiesSheet(host.hwnd(), *line1);
  } else if (which == L"additems" || which == L"duplicate") {
    DialogDriver driver([&](DWORD thread) {
      HWND dialog = WaitForDialog(thread, L"Add Items");
      if (!dialog) return;
      HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
      HTREEITEM root = TreeRoot(tree);
      // Parents are expanded before their children are looked up. The message is sent, so it
      // returns after the tree has handled the expansion and nodes added by it can be found.
      SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
      HTREEITEM plantNode = TreeChildNamed(tree, root, L"Plant");
      if (plantNode) {
        SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(plantNode));
        if (HTREEITEM lineNode = TreeChildNamed(tree, plantNode, L"Line1")) {
          SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(lineNode));
        }
      }
      SetText(dialog, IDC_ITEM_ID, L"Plant\\Line1\\Setpoint");
      SetText(dialog, IDC_ITEM_NAME, L"Setpoint");
      if (which == L"duplicate") {
        Click(dialog, IDC_DUPLICATE_ITEM);
        // Both dialogs stay on the screen for the picture; the end of the script cancels them.
        if (!WaitForDialog(thread, L"Duplicate Item")) return;
      }
      Hold(seconds);
    });
    RunAddItemsDialog(host.hwnd(), *line1, nullptr);
  } else if (which == L"properties") {
    std::vector<CKItem*> items = line1->Items();
    DialogDriver driver([&](DWORD thread) {
      if (WaitForDialog(thread, L"Item Properties")) Hold(seconds);
    });
    RunItemPropertiesDialog(host.hwnd(), items);
  } else {
    return 3;
  }
  return 0;
}
