// The COM sinks called directly, as a server's callback thread calls them: argument checks, the
// OPC 2.0 handlers, and handles of records that no longer exist.
#include "gateway/opcclient/advise_sink.h"
#include "gateway/opcclient/callback_pins.h"
#include "gateway/opcclient/data_sink20.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/shutdown_sink.h"
#include "gateway/opcclient/tests/fake_server_test.h"
#include "idl/opcerror.h"

namespace opcclient::testing {
namespace {

// Prepares a connected server and a group with the items "A" and "B", both added to the server.
// The group owns the items; items_ only keeps raw pointers in the order of creation, so index 0 is
// "A" and index 1 is "B".
class SinkTest : public FakeServerTest {
 protected:
  void SetUp() override {
    server_ = AddConnectedServer();
    group_ = AddGroup(server_, "Sinks", kUpdateOpc20);
    for (const char* id : {"A", "B"}) {
      std::unique_ptr<CKItem> item = NewItem(group_, id);
      items_.push_back(item.get());
      group_->AppendItem(item.release());
    }
    group_->AddAllItems();
  }

  CKServer* server_ = nullptr;
  CKGroup* group_ = nullptr;
  std::vector<CKItem*> items_;
};

// Each callback interface needs a marshaller on the machine for its pin.
TEST_F(SinkTest, CallbackPinsHoldAStubOfEachCallbackInterface) {
  CKCallbackPins pins;
  pins.Pin();
  EXPECT_EQ(pins.size(), 3u);
  pins.Pin();  // a second call pins nothing more
  EXPECT_EQ(pins.size(), 3u);
  pins.Unpin();
  EXPECT_EQ(pins.size(), 0u);
}

TEST_F(SinkTest, QueryInterfaceAnswersItsOwnInterfacesOnly) {
  // The three smart pointers keep the sinks alive for the whole test, since the cases below hold
  // only raw interface pointers.
  com::ComPtr<IKDataSink20> data = com::Make<IKDataSink20>();
  com::ComPtr<CKAdviseSink> advise = com::Make<CKAdviseSink>();
  com::ComPtr<IKShutdownSink> shutdown = com::Make<IKShutdownSink>(server_->Handle());
  struct Case {
    IUnknown* sink;
    const IID& own;
  };
  for (const Case& c : {Case{data->GetUnknown(), IID_IOPCDataCallback}, Case{advise->GetUnknown(), IID_IAdviseSink},
                        Case{shutdown->GetUnknown(), IID_IOPCShutdown}}) {
    com::ComPtr<IUnknown> answer;
    EXPECT_EQ(c.sink->QueryInterface(c.own, answer.put_void()), S_OK);
    EXPECT_EQ(c.sink->QueryInterface(IID_IUnknown, answer.put_void()), S_OK);
    EXPECT_EQ(c.sink->QueryInterface(IID_IOPCServer, answer.put_void()), E_NOINTERFACE);
    // COM requires a null result together with E_NOINTERFACE, so the pointer must be empty
    // although the call before had filled it.
    EXPECT_FALSE(answer);
    // These sinks answer a null result pointer with E_INVALIDARG, not with the more usual
    // E_POINTER.
    EXPECT_EQ(c.sink->QueryInterface(c.own, nullptr), E_INVALIDARG);
  }
}

TEST_F(SinkTest, Opc20HandlersCheckTheirArgumentsAndSkipDeadHandles) {
  com::ComPtr<IKDataSink20> sink = com::Make<IKDataSink20>();
  // The middle handle belongs to no item. It stands between two real ones to show that the handler
  // goes on after it.
  OPCHANDLE handles[] = {items_[0]->Handle(), 0x12345678, items_[1]->Handle()};
  com::Variant values[] = {com::Variant::FromLong(1), com::Variant::FromLong(2), com::Variant::FromLong(3)};
  // These are shallow copies of the structures. That is enough for VT_I4, which owns no memory,
  // and the com::Variant array stays the owner.
  VARIANT raw[] = {*values[0].get(), *values[1].get(), *values[2].get()};
  // In OPC 0xC0 is good quality and 0x40 is uncertain, which the quality text of "B" shows below.
  WORD qualities[] = {0xC0, 0xC0, 0x40};
  FILETIME times[3] = {};
  HRESULT errors[] = {S_OK, S_OK, E_FAIL};
  const OPCHANDLE group = group_->Handle();

  // Each of these five calls has one bad argument: no group handle, a count of 0, then a null
  // array of qualities, times and errors.
  EXPECT_EQ(sink->OnDataChange(0, 0, S_OK, S_OK, 3, handles, raw, qualities, times, errors), E_INVALIDARG);
  EXPECT_EQ(sink->OnDataChange(0, group, S_OK, S_OK, 0, handles, raw, qualities, times, errors), E_INVALIDARG);
  EXPECT_EQ(sink->OnDataChange(0, group, S_OK, S_OK, 3, handles, raw, nullptr, times, errors), E_INVALIDARG);
  EXPECT_EQ(sink->OnReadComplete(1, group, S_OK, S_OK, 3, handles, raw, qualities, nullptr, errors), E_INVALIDARG);
  EXPECT_EQ(sink->OnWriteComplete(1, group, S_OK, 3, handles, nullptr), E_INVALIDARG);
  // The refused calls must not have stored anything, not even for the valid handles in the array.
  EXPECT_EQ(items_[0]->GetUpdateCount(), 0u);

  // The unknown handle in the middle is skipped; an item error does not stop its value.
  EXPECT_EQ(sink->OnDataChange(0, group, S_OK, S_FALSE, 3, handles, raw, qualities, times, errors), S_OK);
  EXPECT_EQ(items_[0]->GetValueText(), "1");
  EXPECT_EQ(items_[1]->GetValueText(), "3");
  EXPECT_EQ(items_[1]->GetQualityText(), "Uncertain");
  // A data change is no answer to a request, so it logs no completed transaction; the read
  // completion that follows does.
  EXPECT_FALSE(host_.HasEvent(IDS_ASYNC20_COMPLETED));
  // The transaction number is logged as eight hex digits, so 0xAB shows as 000000AB. The logged
  // count of 3 is the one passed in and includes the skipped handle.
  EXPECT_EQ(sink->OnReadComplete(0xAB, group, S_OK, S_FALSE, 3, handles, raw, qualities, times, errors), S_OK);
  EXPECT_EQ(host_.EventText(IDS_ASYNC20_COMPLETED),
            "Asynchronous 2.0 transaction 000000AB completed for 3 items on group 'Sinks' (HR = 00000001).");

  // Errors are matched to handles by index: entry 2 belongs to handles[2], which is item "B", so
  // that name must appear in the failure message.
  HRESULT writeErrors[] = {S_OK, S_OK, OPC_E_BADRIGHTS};
  EXPECT_EQ(sink->OnWriteComplete(0xCD, group, S_FALSE, 3, handles, writeErrors), S_OK);
  EXPECT_EQ(host_.EventText(IDS_ASYNC20_WRITE_COMPLETED),
            "Asynchronous 2.0 write transaction 000000CD completed for 3 items on group 'Sinks' (HR = 00000001).");
  EXPECT_EQ(host_.EventText(IDS_ASYNC20_WRITE_ITEM_FAILED),
            "Failed on item 'B' for asynchronous 2.0 write transaction 000000CD (HR = C0040006).");
  EXPECT_EQ(sink->OnCancelComplete(1, group), S_OK);
}

TEST_F(SinkTest, ShutdownRequestOfADeletedServerIsIgnored) {
  // The sink is given a handle and not a pointer, so it can outlive the server record and find out
  // that the record is gone.
  com::ComPtr<IKShutdownSink> sink = com::Make<IKShutdownSink>(server_->Handle());
  document_.DeleteServer(server_);
  // Drops what connecting and deleting may have logged, so an empty list afterwards speaks for the
  // request alone.
  host_.ClearEvents();
  EXPECT_EQ(sink->ShutdownRequest(L"going"), S_OK);
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_EQ(host_.ShutdownMessages(), 0);
}

// The request logs and posts with no record table locked (the host checks every log call).
TEST_F(SinkTest, ShutdownRequestPostsTheDisconnectThatSkipsDeletedRecords) {
  com::ComPtr<IKShutdownSink> sink = com::Make<IKShutdownSink>(server_->Handle());
  // A server may give no reason; the null pointer must be logged as an empty text.
  EXPECT_EQ(sink->ShutdownRequest(nullptr), S_OK);
  EXPECT_EQ(host_.EventText(IDS_SERVER_SHUTDOWN_REQUEST),
            "Server 'Ferrow.Tests.NotRegistered' requested shutdown, reason ''.");
  // The request only posts a message, so the disconnect has not happened until the message loop
  // runs. Everything checked below depends on it, hence the ASSERT.
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.ShutdownMessages() == 1; }));
  EXPECT_FALSE(server_->connected);
  EXPECT_EQ(document_.ServerCount(), 1u);  // the record stays, detached
  EXPECT_FALSE(group_->added);
  EXPECT_EQ(host_.Hints().back(), static_cast<unsigned>(kHintRepaintTree));

  // A request whose message is dispatched after its record was deleted finds nothing: the other
  // servers stay connected and nothing is logged or repainted.
  ASSERT_TRUE(server_->Connect());
  EXPECT_EQ(sink->ShutdownRequest(L"again"), S_OK);
  document_.DeleteServer(server_);
  // This server is created after the deletion and before the message is dispatched, so it is the
  // record that a stale handle could hit by mistake.
  CKServer* other = AddConnectedServer();
  CKGroup* otherGroup = AddGroup(other, "Other", kUpdateOpc20);
  host_.ClearEvents();
  const size_t hints = host_.Hints().size();
  ASSERT_TRUE(host_.PumpUntil([&] { return host_.ShutdownMessages() == 2; }));
  EXPECT_TRUE(other->connected);
  EXPECT_TRUE(otherGroup->added);
  EXPECT_TRUE(host_.Events().empty());
  EXPECT_EQ(host_.Hints().size(), hints);
}

// A handle combines a slot index, the bits of kIndexMask, with a generation. Reusing a slot keeps
// the index and changes the generation, which is how an old handle is told from a new one.
TEST(HandleTableTest, HandlesOfDeletedRecordsNeverFindAnotherRecord) {
  HandleTable<int> table;
  int first = 1, second = 2;
  const uint32_t firstHandle = table.Register(&first);
  EXPECT_NE(firstHandle, 0u);
  EXPECT_EQ(table.Lookup(firstHandle), &first);
  table.Unregister(firstHandle);
  EXPECT_EQ(table.Lookup(firstHandle), nullptr);
  // For a dead handle WithRecord must return false without calling the function; the FAIL() inside
  // would report a call.
  EXPECT_FALSE(table.WithRecord(firstHandle, [](int&) { FAIL() << "a deleted record was reached"; }));

  // The freed slot is reused with a new generation, many times over.
  uint32_t handle = table.Register(&second);
  EXPECT_EQ(handle & HandleTable<int>::kIndexMask, firstHandle & HandleTable<int>::kIndexMask);
  // Each round frees and refills the same slot. The very first handle must stay dead throughout,
  // even after a hundred reuses.
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(handle, firstHandle);
    EXPECT_EQ(table.Lookup(firstHandle), nullptr);
    table.Unregister(handle);
    handle = table.Register(&second);
  }
  int seen = 0;
  EXPECT_TRUE(table.WithRecord(handle, [&](int& record) { seen = record; }));
  EXPECT_EQ(seen, 2);
  // Handles that were never given out.
  for (uint32_t bogus : {0u, 0xFFFFFFFFu, 0x00000005u, 0x7FC00001u}) EXPECT_EQ(table.Lookup(bogus), nullptr) << bogus;
}

}  // namespace
}  // namespace opcclient::testing
