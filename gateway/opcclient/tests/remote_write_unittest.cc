// Remote writes: the text of a write command becomes a VARIANT of the item's type, travels in one
// asynchronous 2.0 write, and three writes in a row that fail as calls mark the server as not
// connected.
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/tests/fake_server_test.h"
#include "idl/opcerror.h"
#include "platform/text/text_convert.h"

namespace opcclient::testing {
namespace {

// Gives each test a connected server with one group set to OPC 2.0 updates. SetUp must create the
// server first, because the group is added to it. The raw pointers here do not own the records.
class RemoteWriteTest : public FakeServerTest {
 protected:
  void SetUp() override {
    server_ = AddConnectedServer();
    group_ = AddGroup(server_, "Writes", kUpdateOpc20);
  }

  // A valid item whose last value has `type`.
  CKItem* LiveItem(const std::string& id, const VARIANT& value) {
    // The raw pointer is taken before release() hands the item to the group, so the test can go on
    // using it without owning it.
    std::unique_ptr<CKItem> owned = NewItem(group_, id, value.vt);
    CKItem* item = owned.get();
    group_->AppendItem(owned.release());
    group_->AddItems(std::vector<CKItem*>{item}, true);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    item->SetValueTime(value, 0xC0, now);
    return item;
  }

  FakeOpcGroup& fakeGroup() { return *fake_.server().groups.front().get(); }

  CKServer* server_ = nullptr;
  CKGroup* group_ = nullptr;
};

// Builds the smallest old value that shows a type. Numeric types need only the tag, because the
// write looks for the type and not the number. VT_BSTR gets a real string, allocated as a BSTR
// because the variant that holds it will free it.
com::Variant Typed(VARTYPE type) {
  com::Variant value;
  value->vt = type;
  if (type == VT_BSTR) value->bstrVal = SysAllocString(L"old");
  return value;
}

TEST_F(RemoteWriteTest, TextBecomesAValueOfTheItemsType) {
  struct Case {
    VARTYPE type;
    const char* text;
    VARTYPE writtenType;
    LONGLONG integer;  // for the integer types and booleans
    double real;       // for the real types
  };
  // Integer text is read up to the first character that does not fit, then cut to the width of the
  // type: "1.5" gives 1, "abc" gives 0, 70000 as VT_I2 gives 70000 - 65536 = 4464, and 257 as
  // VT_UI1 gives 257 - 256 = 1. As a boolean 256, whose low byte is 0, must come out false.
  const Case cases[] = {
      {VT_I4, "1.5", VT_I4, 1, 0},           {VT_I4, "abc", VT_I4, 0, 0},
      {VT_I4, "  55xyz", VT_I4, 55, 0},      {VT_BOOL, "256", VT_BOOL, VARIANT_FALSE, 0},
      {VT_BOOL, "1", VT_BOOL, VARIANT_TRUE, 0}, {VT_I2, "70000", VT_I2, 4464, 0},
      {VT_UI1, "257", VT_UI1, 1, 0},         {VT_R4, "2.5", VT_R4, 0, 2.5},
      {VT_R8, "-1e3", VT_R8, 0, -1000},
  };
  for (const Case& c : cases) {
    CKItem* item = LiveItem(std::string("Item") + c.text, *Typed(c.type).get());
    // The fake collects values over all cases, so it is emptied before each write to make entry 0
    // the value of this case.
    fakeGroup().writtenValues.clear();
    group_->WriteRemoteValue(item, c.text);
    ASSERT_EQ(fakeGroup().writtenValues.size(), 1u) << c.text;
    const VARIANT& written = *fakeGroup().writtenValues[0].get();
    EXPECT_EQ(written.vt, c.writtenType) << c.text;
    // The type tag decides which union member may be read. VARIANT_TRUE is -1, so boolVal is
    // compared with -1 and not with 1.
    switch (written.vt) {
      case VT_I4: EXPECT_EQ(written.lVal, c.integer) << c.text; break;
      case VT_I2: EXPECT_EQ(written.iVal, c.integer) << c.text; break;
      case VT_UI1: EXPECT_EQ(written.bVal, c.integer) << c.text; break;
      case VT_BOOL: EXPECT_EQ(written.boolVal, c.integer) << c.text; break;
      case VT_R4: EXPECT_EQ(written.fltVal, c.real) << c.text; break;
      case VT_R8: EXPECT_EQ(written.dblVal, c.real) << c.text; break;
    }
  }

  CKItem* text = LiveItem("Text", *Typed(VT_BSTR).get());
  fakeGroup().writtenValues.clear();
  // Non-ASCII text shows that the UTF-8 command becomes UTF-16 in the BSTR without loss.
  group_->WriteRemoteValue(text, "液位 55");
  ASSERT_EQ(fakeGroup().writtenValues.size(), 1u);
  EXPECT_EQ(text::ToNarrow(fakeGroup().writtenValues[0]->bstrVal), "液位 55");
  EXPECT_FALSE(host_.HasEvent(IDS_WRITE_VALUE_UNMAPPED));
}

TEST_F(RemoteWriteTest, ArrayItemsAndItemsWithoutValueAreNotWritten) {
  com::Variant array = com::Variant::FromArray(VT_I4, SafeArrayCreateVector(VT_I4, 0, 2));
  CKItem* arrayItem = LiveItem("Array", *array.get());
  group_->WriteRemoteValue(arrayItem, "5");
  EXPECT_EQ(host_.EventText(IDS_WRITE_VALUE_UNMAPPED), "Unable to map write data to variant data for item 'Array'.");

  // This item is appended to the group but never passed to AddItems, so the write is refused
  // before it reaches the server and logged with E_FAIL (80004005).
  std::unique_ptr<CKItem> owned = NewItem(group_, "NeverAdded", VT_I4);
  CKItem* notValid = owned.get();
  group_->AppendItem(owned.release());
  group_->WriteRemoteValue(notValid, "5");
  // Covers both refused writes of this test, the array's and this one.
  EXPECT_TRUE(fakeGroup().writtenValues.empty());
  EXPECT_EQ(host_.EventText(IDS_ASYNC20_WRITE_ADD_FAILED),
            "Failed to add item 'NeverAdded' to an asynchronous 2.0 write transaction for group 'Writes' (HR = 80004005).");
}

TEST_F(RemoteWriteTest, ThreeFailedCallsInARowMarkTheServerNotConnected) {
  CKItem* item = LiveItem("Valve", *com::Variant::FromLong(0).get());
  const HRESULT callFails = RPC_E_DISCONNECTED;
  // Queues the two results for the next write, the one of the call itself and the one of its
  // single item, then writes.
  auto write = [&](HRESULT call, HRESULT itemError) {
    fakeGroup().writeResults.push_back({call, itemError});
    group_->WriteRemoteValue(item, "1");
  };

  // A success resets the count.
  write(callFails, S_OK);
  write(callFails, S_OK);
  write(S_OK, S_OK);
  write(callFails, S_OK);
  write(callFails, S_OK);
  EXPECT_TRUE(server_->connected);
  // The count went 1, 2, then 0 at the success, then 1, 2. Without the reset the fourth failure
  // would already have disconnected the server.
  EXPECT_EQ(group_->writeFailures, 2u);

  // An item error neither resets nor raises it; the third failed call does it.
  write(S_FALSE, OPC_E_BADRIGHTS);
  EXPECT_EQ(group_->writeFailures, 2u);
  EXPECT_TRUE(server_->connected);
  write(callFails, S_OK);
  EXPECT_FALSE(server_->connected);
  // Reaching three also clears the count, so a later connection starts from 0.
  EXPECT_EQ(group_->writeFailures, 0u);

  // A failed call and a failed item are logged under different messages: 80010108 is the call's
  // RPC_E_DISCONNECTED, C0040006 below is the item's OPC_E_BADRIGHTS.
  EXPECT_EQ(host_.EventText(IDS_SYNC_WRITE_FAILED),
            "Failed on item 'Valve' synchronous write for group 'Writes' (HR = 80010108). ");
  EXPECT_EQ(host_.EventText(IDS_ASYNC20_WRITE_ADD_FAILED),
            "Failed to add item 'Valve' to an asynchronous 2.0 write transaction for group 'Writes' (HR = C0040006).");
  // Not connected: nothing more is written.
  const size_t writes = fakeGroup().writtenValues.size();
  group_->WriteRemoteValue(item, "1");
  EXPECT_EQ(fakeGroup().writtenValues.size(), writes);
}

}  // namespace
}  // namespace opcclient::testing
