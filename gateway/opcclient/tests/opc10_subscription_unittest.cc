// OPC 1.0 subscriptions through a group that offers IDataObject but no connection points: the
// 2.0 fall-back, and hand-built streams of the three formats delivered through the advise sink.
#include <cstring>

#include "gateway/opcclient/advise_sink.h"
#include "gateway/opcclient/core/tests/opc_stream_builder.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/tests/fake_server_test.h"

namespace opcclient::testing {
namespace {

using core::testing::ArrayValueBytes;
using core::testing::Bytes;
using core::testing::Cat;
using core::testing::DataStreamBytes;
using core::testing::StringValueBytes;
using core::testing::U16;
using core::testing::U32;
using core::testing::VariantBytes;

// Feeds hand-built OPC 1.0 byte streams to a group and checks the items and the event log
// afterwards. The fixture asks for a 2.0 subscription, which falls back to 1.0, and then adds
// three items whose client handles the streams name. Each stream goes in through the fake group's
// SendStream in one of the three formats, with time, without time, or write complete.
// LastFakeGroup follows the group added last, so a test that adds another group must fetch the
// earlier one first.
Bytes FloatBytes(std::initializer_list<float> values) {
  Bytes bytes;
  for (float value : values) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 2.5f becomes 0x40200000.
    std::memcpy(&bits, &value, 4);
    bytes = Cat({bytes, U32(bits)});
  }
  return bytes;
}

Bytes LongValue(int32_t value) { return VariantBytes(VT_I4, U32(static_cast<uint32_t>(value))); }

// 2021-06-01 12:34:56.789 UTC as FILETIME.
uint64_t SampleTime() {
  // The third field is the day of the week, 2 for Tuesday; the day of the month comes after it.
  SYSTEMTIME utc{2021, 6, 2, 1, 12, 34, 56, 789};
  FILETIME time;
  SystemTimeToFileTime(&utc, &time);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Computes the expected text with the machine's own time zone, so the comparison holds wherever
// the test runs.
std::string LocalTimeText(uint64_t fileTime) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)}, local;
  FileTimeToLocalFileTime(&utc, &local);
  SYSTEMTIME t;
  FileTimeToSystemTime(&local, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// The group owns the items; items_ keeps plain pointers in the order Level, Label, Profile, and an
// entry dangles once its item is deleted.
class Opc10SubscriptionTest : public FakeServerTest {
 protected:
  void SetUp() override {
    server_ = AddConnectedServer();
    // Asks for 2.0 although the fake group has no connection points, so the fall-back has already
    // happened when a test body starts.
    group_ = AddGroup(server_, "Tanks", kUpdateOpc20);
    for (const char* id : {"Level", "Label", "Profile"}) {
      std::unique_ptr<CKItem> item = NewItem(group_, id);
      // The pointer has to be taken before release(), which leaves the unique_ptr empty.
      items_.push_back(item.get());
      group_->AppendItem(item.release());
    }
    group_->AddAllItems();
  }

  // The stream goes to the last fake group but names group_ in its header, so the two match only
  // while no further group has been added.
  void SendDataTime(const std::vector<core::testing::StreamItemBytes>& items, uint32_t transaction = 0) {
    LastFakeGroup().SendStream(GetStreamFormats().dataTime,
                               DataStreamBytes(true, group_->Handle(), transaction, S_OK, items));
  }

  CKServer* server_ = nullptr;
  CKGroup* group_ = nullptr;
  std::vector<CKItem*> items_;
};

TEST_F(Opc10SubscriptionTest, GroupWithoutConnectionPointsFallsBackToStreamWithTime) {
  EXPECT_EQ(host_.EventText(IDS_DATA_CALLBACK_FALLBACK),
            "Failed to connect to 2.0 data access interface for group 'Tanks' on server "
            "'Ferrow.Tests.NotRegistered' (HR = 80004005).  Falling back to 1.0 interface.");
  // The group is reported added before its subscription falls back.
  std::vector<unsigned> groupEvents;
  // Other events are left out, so only the order of these two is compared.
  for (unsigned number : host_.EventNumbers()) {
    if (number == IDS_GROUP_ADDED || number == IDS_DATA_CALLBACK_FALLBACK) groupEvents.push_back(number);
  }
  EXPECT_EQ(groupEvents, (std::vector<unsigned>{IDS_GROUP_ADDED, IDS_DATA_CALLBACK_FALLBACK}));
  EXPECT_EQ(group_->updateMethod, static_cast<DWORD>(kUpdateOpc10WithTime));
  EXPECT_FALSE(group_->dataSink20);
  std::vector<CLIPFORMAT> advised;
  for (const auto& [connection, advise] : LastFakeGroup().advises) advised.push_back(advise.format);
  // The comparison covers order as well as content: the data format is advised first, then write
  // complete.
  EXPECT_EQ(advised, (std::vector<CLIPFORMAT>{GetStreamFormats().dataTime, GetStreamFormats().writeComplete}));

  SendDataTime({{items_[0]->Handle(), 0xC0, SampleTime(), LongValue(42)}});
  EXPECT_EQ(items_[0]->GetValueText(), "42");
  EXPECT_EQ(items_[0]->GetQualityText(), "Good");
  EXPECT_EQ(items_[0]->GetTimestampText(), LocalTimeText(SampleTime()));

  // Released groups leave no advise connection behind.
  server_->RemoveGroupFromServer(group_, true);
  EXPECT_TRUE(fake_.server().groups.back()->advises.empty());
}

TEST_F(Opc10SubscriptionTest, StreamValuesArriveInTheItems) {
  const uint64_t time = SampleTime();
  SendDataTime({
      {items_[0]->Handle(), 0xC1, time, VariantBytes(VT_R4, FloatBytes({2.5f}))},
      {items_[1]->Handle(), 0x40, time, StringValueBytes(u"")},
      {items_[2]->Handle(), 0xD8, time,
       ArrayValueBytes(VT_R4, 4, 2, {{2, 0}, {3, 0}}, FloatBytes({1, 2, 3, 4, 5, 6}))},
  }, 0x1234);

  EXPECT_EQ(items_[0]->GetValueText(), "2.5");
  EXPECT_EQ(items_[0]->GetQualityText(), "Good");
  // A string of no characters arrives as an empty string.
  EXPECT_EQ(items_[1]->GetValue().type(), VT_BSTR);
  EXPECT_EQ(items_[1]->GetValueText(), "");
  EXPECT_EQ(items_[1]->GetQualityText(), "Uncertain");
  // A 2 x 3 float array in full, one bracket pair per row.
  EXPECT_EQ(items_[2]->GetValueText(), "[ 1, 2, 3 ] [ 4, 5, 6 ]");
  EXPECT_EQ(items_[2]->GetQualityText(), "Good (Local Override)");
  // The transaction number passed above, 0x1234, is logged as eight hexadecimal digits.
  EXPECT_EQ(host_.EventText(IDS_ASYNC10_COMPLETED),
            "Asynchronous 1.0 transaction 00001234 completed for 3 items on group 'Tanks' (HR = 00000000).");
}

TEST_F(Opc10SubscriptionTest, DataWithoutTimestampShowsNotAvailable) {
  CKGroup* plain = AddGroup(server_, "Plain", kUpdateOpc10);
  EXPECT_EQ(plain->updateMethod, static_cast<DWORD>(kUpdateOpc10));
  std::vector<CLIPFORMAT> advised;
  for (const auto& [connection, advise] : LastFakeGroup().advises) advised.push_back(advise.format);
  EXPECT_EQ(advised, (std::vector<CLIPFORMAT>{GetStreamFormats().data, GetStreamFormats().writeComplete}));

  std::unique_ptr<CKItem> owned = NewItem(plain, "Flow");
  CKItem* item = owned.get();
  plain->AppendItem(owned.release());
  plain->AddAllItems();
  // An older update with a time stamp, then one through the stream without.
  com::Variant earlier = com::Variant::FromLong(1);
  // FILETIME holds the low half first.
  FILETIME time{static_cast<DWORD>(SampleTime()), static_cast<DWORD>(SampleTime() >> 32)};
  // Gives the item a time stamp, so that the "N/A" below shows the stream update clearing it and
  // not merely a stamp that was never set.
  item->SetValueTime(*earlier.get(), 0xC0, time);
  LastFakeGroup().SendStream(GetStreamFormats().data,
                             DataStreamBytes(false, plain->Handle(), 0, S_OK,
                                             {{item->Handle(), 0xC0, 0, LongValue(7)}}));
  EXPECT_EQ(item->GetValueText(), "7");
  EXPECT_FALSE(item->HasTimestamp());
  EXPECT_EQ(item->GetTimestampText(), "N/A");
  // One update from SetValueTime and one from the stream.
  EXPECT_EQ(item->GetUpdateCount(), 2u);
}

std::vector<std::string> WriteCompleteEvents(const RecordingHost& host) {
  std::vector<std::string> texts;
  for (const LoggedEvent& event : host.Events()) {
    if (event.number == IDS_ASYNC10_WRITE_COMPLETED || event.number == IDS_ASYNC10_WRITE_ITEM_FAILED)
      texts.push_back(event.text);
  }
  return texts;
}

TEST_F(Opc10SubscriptionTest, WriteCompleteReadsItemHeadersAt16_24_32) {
  // A 16-byte header of count, group handle, transaction and result, then 8 bytes per item with
  // its handle and its result. Three items therefore start at 16, 24 and 32, and the stream ends
  // at 40.
  const Bytes stream = Cat({U32(3), U32(group_->Handle()), U32(0xBEEF), U32(0x00000001),
                            U32(items_[0]->Handle()), U32(S_OK),
                            U32(items_[1]->Handle()), U32(static_cast<uint32_t>(E_ACCESSDENIED)),
                            U32(items_[2]->Handle()), U32(S_OK)});
  LastFakeGroup().SendStream(GetStreamFormats().writeComplete, stream);
  // One summary, then one line for the refused item; the two items with S_OK get no line of their
  // own.
  EXPECT_EQ(WriteCompleteEvents(host_),
            (std::vector<std::string>{
                "Asynchronous 1.0 write transaction 0000BEEF completed for 3 items on group 'Tanks' (HR = 00000001).",
                "Failed on item 'Label'  for asynchronous 1.0 write transaction 0000BEEF (HR = 80070005)."}));
}

TEST_F(Opc10SubscriptionTest, WriteCompleteOfAGroupHandleThatNamesNoGroupIsStillLogged) {
  // The stream comes through the live group's connection, naming a deleted group.
  FakeOpcGroup& tanks = LastFakeGroup();
  CKGroup* gone = AddGroup(server_, "Gone", kUpdateOpc10);
  // Read while the record still exists; the removal below deletes it.
  const DWORD deadGroup = gone->Handle();
  server_->RemoveGroupFromServer(gone, true);
  host_.ClearEvents();
  // The group handle is dead, but the first item handle still names a live item, so its event
  // carries the name 'Level'. 0x00ABCDEF names no item and gives an empty name.
  const Bytes stream = Cat({U32(2), U32(deadGroup), U32(0x77), U32(static_cast<uint32_t>(E_FAIL)),
                            U32(items_[0]->Handle()), U32(static_cast<uint32_t>(E_ACCESSDENIED)),
                            U32(0x00ABCDEF), U32(static_cast<uint32_t>(E_FAIL))});
  tanks.SendStream(GetStreamFormats().writeComplete, stream);
  EXPECT_EQ(WriteCompleteEvents(host_),
            (std::vector<std::string>{
                "Asynchronous 1.0 write transaction 00000077 completed for 2 items on group '' (HR = 80004005).",
                "Failed on item 'Level'  for asynchronous 1.0 write transaction 00000077 (HR = 80070005).",
                "Failed on item ''  for asynchronous 1.0 write transaction 00000077 (HR = 80004005)."}));

  // Without any group handle nothing is logged.
  host_.ClearEvents();
  // The item's failure is not logged either, although its handle is valid.
  tanks.SendStream(GetStreamFormats().writeComplete,
                   Cat({U32(1), U32(0), U32(0x78), U32(S_OK), U32(items_[0]->Handle()),
                        U32(static_cast<uint32_t>(E_FAIL))}));
  EXPECT_TRUE(WriteCompleteEvents(host_).empty());
}

TEST_F(Opc10SubscriptionTest, TruncatedStreamsSkipTheCutItemsAndKeepTheRest) {
  const Bytes full = DataStreamBytes(true, group_->Handle(), 0, S_OK, {
      {items_[0]->Handle(), 0xC0, SampleTime(), LongValue(11)},
      {items_[1]->Handle(), 0xC0, SampleTime(), StringValueBytes(u"pump")},
      {items_[2]->Handle(), 0xC0, SampleTime(),
       ArrayValueBytes(VT_R4, 4, 2, {{2, 0}, {3, 0}}, FloatBytes({1, 2, 3, 4, 5, 6}))},
  });
  // Every shorter stream: nothing crashes, and an item arrives only when its bytes are all there.
  const size_t headersEnd = 20 + 3 * 20;
  // The headers end at 80 and the long takes one 16-byte VARIANT, so the string value starts at
  // 96.
  const size_t stringStart = headersEnd + 16;
  // The string takes a 16-byte VARIANT, a 4-byte length and five UTF-16 units, the four letters of
  // "pump" and a terminator, so the array value starts at 126.
  const size_t arrayStart = stringStart + 16 + 4 + 5 * 2;
  // Stops one byte short of the full stream, so the array, which comes last, is never complete.
  for (size_t length = 0; length < full.size(); ++length) {
    // Clears the update counts between rounds. The client handles survive the reset, which is why
    // the stream built once above keeps matching the items.
    for (CKItem* item : items_) item->Reset(false);
    for (CKItem* item : items_) item->SetAdded(1, VT_EMPTY, 1);
    LastFakeGroup().SendStream(GetStreamFormats().dataTime, Bytes(full.begin(), full.begin() + length));
    // The long is complete from 96 bytes on, the string from 126.
    EXPECT_EQ(items_[0]->GetUpdateCount(), length >= headersEnd + 16 ? 1u : 0u) << length;
    EXPECT_EQ(items_[1]->GetUpdateCount(), length >= arrayStart ? 1u : 0u) << length;
    EXPECT_EQ(items_[2]->GetUpdateCount(), 0u) << length;
  }
  LastFakeGroup().SendStream(GetStreamFormats().dataTime, full);
  EXPECT_EQ(items_[2]->GetValueText(), "[ 1, 2, 3 ] [ 4, 5, 6 ]");

  // A claimed count far beyond the bytes, and a value offset beyond them.
  Bytes lying = full;
  // Bytes 4 to 7 hold the item count, lowest byte first, so it becomes 0x7FFFFFFF. At 20 bytes per
  // header that many would overflow a 32-bit size.
  lying[4] = 0xFF, lying[5] = 0xFF, lying[6] = 0xFF, lying[7] = 0x7F;
  LastFakeGroup().SendStream(GetStreamFormats().dataTime, lying);
  // The last field replaces the value's real offset. Adding the 16 bytes of the value gives
  // 0x80000000, just past the signed 32-bit range.
  LastFakeGroup().SendStream(GetStreamFormats().dataTime,
                             DataStreamBytes(true, group_->Handle(), 0, S_OK,
                                             {{items_[0]->Handle(), 0xC0, 0, LongValue(1), 0x7FFFFFF0u}}));
  // Still the value from the full stream; the 1 behind the false offset was not taken.
  EXPECT_EQ(items_[0]->GetValueText(), "11");
}

TEST_F(Opc10SubscriptionTest, HandlesOfDeletedItemsAreSkipped) {
  // Kept as a number, because the record behind items_[1] is deleted on the next line.
  const DWORD deletedHandle = items_[1]->Handle();
  group_->RemoveItems(std::vector<CKItem*>{items_[1]}, true);
  // The dead handle comes first, so the 6 arrives only if reading goes on past it.
  SendDataTime({{deletedHandle, 0xC0, SampleTime(), LongValue(5)},
                {items_[2]->Handle(), 0xC0, SampleTime(), LongValue(6)}});
  EXPECT_EQ(items_[2]->GetValueText(), "6");
  EXPECT_EQ(CKItem::FromHandle(deletedHandle), nullptr);
  // A new record may take the freed slot, but never answers to the old handle.
  std::unique_ptr<CKItem> newcomer = NewItem(group_, "Newcomer");
  EXPECT_NE(newcomer->Handle(), deletedHandle);
  EXPECT_EQ(CKItem::FromHandle(deletedHandle), nullptr);
  // The newcomer is found by its handle although it was never appended to the group.
  EXPECT_EQ(CKItem::FromHandle(newcomer->Handle()), newcomer.get());
}

}  // namespace
}  // namespace opcclient::testing
