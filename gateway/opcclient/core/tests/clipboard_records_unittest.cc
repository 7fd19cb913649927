/*
 * Checks the clipboard form of items, groups and servers in three ways: exact bytes against
 * layouts spelled out by hand, round trips through writer and reader, and damaged input that the
 * readers must refuse. The round trips compare with AsPasted, because the clipboard drops some
 * item fields. FullItem and FullGroup fill the records that most of the tests share.
 */
#include <gtest/gtest.h>

#include "gateway/opcclient/core/clipboard_records.h"
#include "gateway/opcclient/core/tests/byte_builder.h"

namespace opcclient::core {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::Text;
using testing::U16;
using testing::U32;

// Every field differs from its default in ItemConfig, so a field lost on the way comes back as the
// default and fails the comparison.
ItemConfig FullItem(std::string itemId) {
  ItemConfig item;
  item.accessPath = "Line1";
  item.itemId = std::move(itemId);
  item.itemName = "液位";
  item.unit = "m";
  item.decimalDigits = "2";
  item.spare = {"s1", "s2", "s3"};
  item.active = 1;
  item.dataType = 5;
  item.accessRights = 3;
  item.itemReserved = 77;
  return item;
}

// What the clipboard keeps of an item: everything but unit, decimal digits and spare texts.
ItemConfig AsPasted(ItemConfig item) {
  item.unit.clear();
  item.decimalDigits.clear();
  item.spare = {};
  return item;
}

// No setting has its default here either. 1.25 has an exact float value, so the round trip can
// compare it for equality.
GroupConfig FullGroup(std::string name) {
  GroupConfig group;
  group.name = std::move(name);
  group.updateRate = 250;
  group.localeId = 0x804;
  group.timeBias = -480;
  group.percentDeadband = 1.25f;
  group.active = 0;
  group.updateMethod = 1;
  group.removalFlags = 1;
  group.items = {FullItem("Tank.Level"), FullItem("Tank.Temp")};
  return group;
}

// Strings carry a four-byte length that counts UTF-8 bytes, not characters: the two characters of
// the item name give 6. No version is written, and the data type takes two bytes.
TEST(ClipboardRecords, ItemsLayout) {
  ItemConfig item = FullItem("T1");
  const Bytes expected = Cat({
      U32(1),
      U32(5), Text("Line1"), U32(2), Text("T1"), U32(6), Text("液位"),
      U32(1), U16(5), U32(3), U32(77),
  });
  EXPECT_EQ(WriteItemsClip(std::span(&item, 1)), expected);
}

// After the name come the seven settings with their defaults, then an item count of 0.
TEST(ClipboardRecords, GroupLayout) {
  GroupConfig group;
  group.name = "G";
  const Bytes expected = Cat({
      U32(1), Text("G"), U32(100), U32(0x409), U32(0), U32(0), U32(1), U32(2), U32(0), U32(0),
  });
  EXPECT_EQ(WriteGroupClip(group), expected);
}

TEST(ClipboardRecords, ItemsRoundTripDropsUnitAndDecimalDigits) {
  const std::vector<ItemConfig> items{FullItem("A"), FullItem("B"), FullItem("C")};
  const auto pasted = ReadItemsClip(WriteItemsClip(items));
  ASSERT_TRUE(pasted);
  ASSERT_EQ(pasted->size(), 3u);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*pasted)[i], AsPasted(items[i]));
    EXPECT_TRUE((*pasted)[i].unit.empty());
    EXPECT_TRUE((*pasted)[i].decimalDigits.empty());
  }
}

TEST(ClipboardRecords, GroupRoundTrip) {
  GroupConfig group = FullGroup("Tank");
  const auto pasted = ReadGroupClip(WriteGroupClip(group));
  ASSERT_TRUE(pasted);
  // The expected items are stripped only now, after the full group has been written, so the writer
  // still had the dropped fields to leave out.
  for (ItemConfig& item : group.items) item = AsPasted(item);
  EXPECT_EQ(*pasted, group);
}

TEST(ClipboardRecords, ServerRoundTripKeepsGroupOrderButNoClassId) {
  ServerConfig server;
  server.progId = "Ferrow.Sim.1";
  server.remoteMachine = "plant-a";
  server.serverFlags = 1;
  server.classId = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  server.groups = {FullGroup("First"), FullGroup("Second")};
  const auto pasted = ReadServerClip(WriteServerClip(server));
  ASSERT_TRUE(pasted);
  // The class identifier does not travel, so the pasted server must have a null one.
  server.classId = {};
  for (GroupConfig& group : server.groups)
    for (ItemConfig& item : group.items) item = AsPasted(item);
  EXPECT_EQ(*pasted, server);
}

TEST(ClipboardRecords, DataThatEndsEarlyIsRefused) {
  ServerConfig server;
  server.progId = "P";
  server.groups = {FullGroup("G")};
  const Bytes serverClip = WriteServerClip(server);
  const Bytes groupClip = WriteGroupClip(FullGroup("G"));
  const std::vector<ItemConfig> items{FullItem("A"), FullItem("B")};
  const Bytes itemsClip = WriteItemsClip(items);
  // Every shorter length is tried, so a cut inside any field or between two records must be
  // refused.
  for (size_t size = 0; size < serverClip.size(); ++size)
    ASSERT_FALSE(ReadServerClip(std::span(serverClip.data(), size))) << size;
  for (size_t size = 0; size < groupClip.size(); ++size)
    ASSERT_FALSE(ReadGroupClip(std::span(groupClip.data(), size))) << size;
  for (size_t size = 0; size < itemsClip.size(); ++size)
    ASSERT_FALSE(ReadItemsClip(std::span(itemsClip.data(), size))) << size;
}

TEST(ClipboardRecords, TrailingBytesOfTheMemoryBlockAreIgnored) {
  const std::vector<ItemConfig> items{FullItem("A")};
  Bytes clip = WriteItemsClip(items);
  // A global memory block can be larger than what was asked for, so a reader may see bytes behind
  // the last record.
  clip.resize(clip.size() + 13, 0xCD);
  const auto pasted = ReadItemsClip(clip);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->size(), 1u);
}

TEST(ClipboardRecords, AbsurdCountsAndLengthsAreRefused) {
  EXPECT_FALSE(ReadItemsClip(U32(0xFFFFFFFF)));
  EXPECT_FALSE(ReadItemsClip(Cat({U32(1), U32(0xFFFFFFF0), Bytes(40, 0)})));
  // An empty name and 28 zero bytes for the seven settings lead up to the item count, so only that
  // count can be at fault.
  EXPECT_FALSE(ReadGroupClip(Cat({U32(0), Bytes(28, 0), U32(0x7FFFFFFF)})));
  EXPECT_FALSE(ReadServerClip(Cat({U32(0), U32(0), U32(0), U32(0xFFFFFFFF)})));
}

}  // namespace
}  // namespace opcclient::core
