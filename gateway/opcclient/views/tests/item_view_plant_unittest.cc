// The item list against the plant simulator in its own process: a connected group's items show
// their live values, types, good quality and time stamps, and the values move as the simulator
// changes them.
#include <gtest/gtest.h>

#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/views/group_view.h"
#include "gateway/opcclient/views/item_view.h"
#include "gateway/opcclient/views/tests/view_test_host.h"
#include "platform/com/scoped_com_init.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

namespace opcclient::views::testing {
namespace {

TEST(ItemViewPlantTest, AConnectedGroupShowsLiveValues) {
  com::ScopedComInit com;
  plantsim::testing::PlantProcess plant;
  ASSERT_TRUE(plant.Start(100)) << plant.Output();
  ViewTestHost host;
  ASSERT_TRUE(host.Build());

  auto* server = new CKServer(&host.model);
  server->progId = plantsim::kProgID;
  host.model.LinkServerAtFront(server);
  auto* group = new CKGroup(server);
  group->name = "Line1";
  server->LinkGroupAtFront(group);
  for (const char* id : {"Plant\\Line1\\Counter", "Plant\\车间\\温度"}) {
    auto* item = new CKItem(group);
    item->itemId = id;
    item->active = TRUE;
    group->AppendItem(item);
  }
  host.UpdateAllViews(kHintProjectLoaded, server);
  host.model.ConnectServer(server);  // the worker job: connect, add the group and its items
  ASSERT_TRUE(server->connected);
  SendMessageW(host.groupView->tree(), TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(host.groupView->NodeOf(group->treeHandle)));

  HWND list = host.itemView->list();
  ASSERT_EQ(ListRows(list), 2);
  EXPECT_EQ(ListText(list, 1, 0), L"Plant\\车间\\温度");
  ASSERT_TRUE(host.PumpUntil([&] { return ListText(list, 0, 5) == L"Good"; }));
  EXPECT_EQ(ListText(list, 0, 2), L"Long");
  EXPECT_EQ(ListText(list, 1, 2), L"Double");
  EXPECT_NE(ListText(list, 0, 4), L"N/A");
  const std::wstring first = ListText(list, 0, 3);
  ASSERT_TRUE(host.PumpUntil([&] { return ListText(list, 0, 3) != first; }));
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.iImage, 0);  // valid and active
}

}  // namespace
}  // namespace opcclient::views::testing
