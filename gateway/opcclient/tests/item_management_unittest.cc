// Items on the server through the document and the group: results of AddItems, refused items, the
// worker job for large additions, removal without a connection, the requested type on re-adds.
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/tests/fake_server_test.h"
#include "platform/win/scoped_handle.h"

namespace opcclient::testing {
namespace {


class ItemManagementTest : public FakeServerTest {
 protected:
  void SetUp() override {
    server_ = AddConnectedServer();
    group_ = AddGroup(server_, "Line", kUpdateOpc10WithTime);
  }

  std::vector<std::unique_ptr<CKItem>> NewItems(size_t count, const char* prefix = "Tag") {
    std::vector<std::unique_ptr<CKItem>> items;
    for (size_t i = 0; i < count; ++i) items.push_back(NewItem(group_, prefix + std::to_string(i), VT_I2));
    return items;
  }

  FakeOpcGroup& fakeGroup() { return *fake_.server().groups.front().get(); }

  CKServer* server_ = nullptr;
  CKGroup* group_ = nullptr;
};

TEST_F(ItemManagementTest, AddedItemsTakeTheServersAnswersAndRefusedOnesAreReset) {
  std::vector<std::unique_ptr<CKItem>> items;
  items.push_back(NewItem(group_, "Pressure", VT_R4));
  items.push_back(NewItem(group_, "BadName", VT_I4));
  items.push_back(NewItem(group_, "Count"));
  std::vector<CKItem*> records{items[0].get(), items[1].get(), items[2].get()};
  document_.AddItemsToGroup(group_, std::move(items));

  EXPECT_TRUE(records[0]->valid);
  EXPECT_NE(records[0]->serverHandle, 0u);
  EXPECT_EQ(records[0]->dataType, VT_R4);
  EXPECT_EQ(records[0]->accessRights, static_cast<DWORD>(OPC_READABLE | OPC_WRITEABLE));
  EXPECT_EQ(records[2]->dataType, VT_R8);  // native request, canonical answer
  EXPECT_FALSE(records[1]->valid);
  EXPECT_EQ(records[1]->serverHandle, 0u);
  EXPECT_EQ(records[1]->GetQualityText(), "No Value");
  EXPECT_EQ(host_.EventText(IDS_ADD_ITEM_FAILED), "Failed to add item 'BadName' to group 'Line' (HR -> C0040007).");
  EXPECT_EQ(host_.EventText(IDS_ITEMS_ADDED), "Added 2 items to group 'Line'.");
  EXPECT_EQ(group_->Items(), records);
  EXPECT_EQ(host_.ItemCount(), 3);
  EXPECT_TRUE(document_.IsModified());
  EXPECT_EQ(host_.Hints().back(), static_cast<unsigned>(kHintItemsAdded));
}

TEST_F(ItemManagementTest, SixtyFourItemsAreAddedHereAndSixtyFiveAsTheWorkerJob) {
  document_.AddItemsToGroup(group_, NewItems(64));
  EXPECT_EQ(fakeGroup().addItemsThread, GetCurrentThreadId());
  for (const std::string& status : host_.StatusTexts()) EXPECT_NE(status, "Adding Items");

  // The job waits inside AddItems until this thread has dispatched a message posted to the main
  // window, which shows that the user-interface thread keeps dispatching while the job runs.
  win::ScopedHandle release = win::MakeEvent();
  bool sawBusy = false;
  fakeGroup().releaseAddItems = release.get();
  host_.PostTask([&] {
    sawBusy = document_.IsBusy();
    SetEvent(release.get());
  });
  document_.AddItemsToGroup(group_, NewItems(65, "More"));
  EXPECT_NE(fakeGroup().addItemsThread, GetCurrentThreadId());
  EXPECT_TRUE(sawBusy);
  EXPECT_FALSE(document_.IsBusy());
  const std::vector<std::string> status = host_.StatusTexts();
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[status.size() - 2], "Adding Items");
  EXPECT_EQ(status.back(), "Ready");
  EXPECT_EQ(group_->itemCount, 129u);
  EXPECT_EQ(host_.ItemCount(), 129);
  for (CKItem* item : group_->Items()) EXPECT_TRUE(item->valid) << item->itemId;
}

TEST_F(ItemManagementTest, WorkAskedForDuringAJobRunsAfterItInOrder) {
  // While the 65 items are being added, the user-interface thread dispatches a server's shutdown
  // request, a reconnect of the tree, ten more items from the clipboard, and only then lets the
  // job go on.
  win::ScopedHandle release = win::MakeEvent();
  fakeGroup().releaseAddItems = release.get();
  host_.PostTask([&] { document_.OnServerShutdownMessage(server_->Handle()); });
  host_.PostTask([&] { document_.ConnectServer(server_); });
  host_.PostTask([&] { document_.PasteItems(group_, NewItems(10, "Pasted")); });
  host_.PostTask([&] { SetEvent(release.get()); });
  host_.ClearEvents();
  document_.AddItemsToGroup(group_, NewItems(65));

  std::vector<std::string> steps;
  for (const std::string& entry : host_.Journal()) {
    if (entry.rfind("status:", 0) == 0 || entry == "event:15000" || entry == "event:15002" ||
        entry == "event:15006") {
      steps.push_back(entry);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "status:Adding Items", "event:15006", "status:Ready",
                       "event:15002",                                    // the shutdown
                       "status:Connecting", "event:15000", "event:15006", "status:Ready",
                       "event:15006",                                    // the pasted items
                   }));
  EXPECT_FALSE(document_.IsBusy());
  EXPECT_TRUE(server_->connected);
  EXPECT_EQ(group_->itemCount, 75u);
  EXPECT_EQ(host_.ItemCount(), 75);
  for (CKItem* item : group_->Items()) EXPECT_TRUE(item->valid) << item->itemId;
}

TEST_F(ItemManagementTest, RemovingItemsWithoutConnectionDeletesRecordsAndLogsNothing) {
  document_.AddItemsToGroup(group_, NewItems(3));
  server_->connected = false;
  host_.ClearEvents();
  const std::vector<CKItem*> items = group_->Items();
  document_.DeleteItems(group_, std::vector<CKItem*>{items[0], items[2]});
  EXPECT_EQ(group_->Items(), std::vector<CKItem*>{items[1]});
  EXPECT_EQ(group_->itemCount, 1u);
  EXPECT_EQ(host_.ItemCount(), 1);
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_TRUE(fakeGroup().removedItems.empty());
}

TEST_F(ItemManagementTest, AReAddRequestsTheTypeOfTheLastValue) {
  document_.AddItemsToGroup(group_, NewItems(1));
  CKItem* item = group_->firstItem;
  ASSERT_EQ(item->dataType, VT_I2);
  com::Variant real;
  real->vt = VT_R4;
  real->fltVal = 1.25f;
  item->SetValue(*real.get(), 0xC0);
  EXPECT_EQ(item->GetEffectiveType(), VT_R4);

  // Disconnect and reconnect: the group and its items are added again.
  server_->Disconnect();
  EXPECT_FALSE(item->valid);
  EXPECT_EQ(item->GetValueText(), "Unknown");
  EXPECT_EQ(item->GetEffectiveType(), VT_I2);  // the reset dropped the value
  item->SetValue(*real.get(), 0xC0);           // as a late callback would leave it
  server_->Reconnect();
  EXPECT_TRUE(item->valid);
  EXPECT_EQ(item->dataType, VT_R4);
  EXPECT_EQ(fake_.server().groups.back()->addItemsCalls, 1u);
}

TEST_F(ItemManagementTest, RemovingAGroupHonoursTheForceFlagAndKeepsOrDeletesRecords) {
  document_.AddItemsToGroup(group_, NewItems(2));
  group_->removalFlags = 1;
  server_->RemoveGroupFromServer(group_, false);
  EXPECT_FALSE(group_->added);
  EXPECT_EQ(group_->itemCount, 2u);
  for (CKItem* item : group_->Items()) EXPECT_FALSE(item->valid);
  EXPECT_EQ(fake_.server().removeForceFlags, std::vector<BOOL>{TRUE});
  EXPECT_EQ(fakeGroup().removedItems.size(), 2u);
  EXPECT_EQ(host_.EventText(IDS_GROUP_REMOVED), "Removed group 'Line' from 'Ferrow.Tests.NotRegistered'.");

  document_.DeleteGroup(group_);
  EXPECT_EQ(server_->groupCount, 0u);
  EXPECT_EQ(host_.ItemCount(), 0);
}

}  // namespace
}  // namespace opcclient::testing
