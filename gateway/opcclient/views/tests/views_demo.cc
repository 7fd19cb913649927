// The gateway's views over a project of the plant simulator, for a picture under Xvfb: starts the
// simulator, connects a server with two groups, selects the first group and logs a few events;
// ends by itself after the seconds given as its argument (default 8), stopping the simulator.
#include <cstdlib>

#include <windows.h>
#include <commctrl.h>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/event_view.h"
#include "gateway/opcclient/views/group_view.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "platform/com/scoped_com_init.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

using namespace opcclient;

namespace {

CKGroup* AddGroup(CKServer* server, const char* name, std::initializer_list<const char*> itemIds) {
  auto* group = new CKGroup(server);
  group->name = name;
  server->LinkGroupAtFront(group);
  for (const char* id : itemIds) {
    auto* item = new CKItem(group);
    item->itemId = id;
    item->active = TRUE;
    group->AppendItem(item);
  }
  return group;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 8;
  com::ScopedComInit com;
  plantsim::testing::PlantProcess plant;
  if (!plant.Start(500)) return 2;
  views::testing::ViewTestHost host;
  if (!host.Build()) return 1;
  host.configurationMode = true;
  SetWindowPos(host.hwnd(), nullptr, 0, 0, 1000, 700, SWP_NOZORDER);

  auto* server = new CKServer(&host.model);
  server->progId = plantsim::kProgID;
  host.model.LinkServerAtFront(server);
  AddGroup(server, "Line2", {"Plant\\Line2\\Level", "Plant\\Line2\\Mode"});
  CKGroup* line1 = AddGroup(server, "Line1",
                            {"Plant\\Line1\\Temperature", "Plant\\Line1\\Pressure", "Plant\\Line1\\Counter",
                             "Plant\\Line1\\Running", "Plant\\Line1\\Status", "Plant\\车间\\温度"});
  auto* missing = new CKServer(&host.model);
  missing->progId = "Ferrow.车间服务器";
  host.model.LinkServerAtFront(missing);
  host.UpdateAllViews(kHintProjectLoaded, host.model.FirstServer());
  host.model.ConnectAllServers();
  host.eventView->AddEvent(EventKind::kInformation, 0, "工程已加载：两个服务器连接");
  SendMessageW(host.groupView->tree(), TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(host.groupView->NodeOf(line1->treeHandle)));

  const DWORD start = GetTickCount();
  host.PumpUntil([&] { return GetTickCount() - start > static_cast<DWORD>(seconds) * 1000; },
                 static_cast<DWORD>(seconds) * 1000 + 1000);
  return 0;
}
