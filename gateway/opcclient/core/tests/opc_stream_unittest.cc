/*
 * Runs hand-built streams through the two stream readers and checks the records that come out, in
 * part as the text the item list would show. The tests on whole streams fix the layouts and the
 * value types. Those on damaged, cut or falsely counted streams fix the rule that a bad item is
 * skipped and counted while the others arrive. MixedItems serves both formats, since the builder
 * writes its time stamps only when asked to.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gateway/opcclient/core/opc_stream.h"
#include "gateway/opcclient/core/tests/opc_stream_builder.h"
#include "platform/opctext/timestamp_text.h"
#include "platform/opctext/value_text.h"

namespace opcclient::core {
namespace {

using namespace testing;
using opctext::ItemValueText;
using opctext::TimestampText;
using opctext::VariantValue;
namespace vt = opctext::vt;

// Copies the bits of each float into an integer, which U32 then writes low byte first whatever the
// byte order of the machine.
Bytes FloatBytes(std::initializer_list<float> values) {
  Bytes bytes;
  for (float value : values) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bytes = Cat({bytes, U32(bits)});
  }
  return bytes;
}

std::string ShownText(const StreamItemValue& item) { return ItemValueText(true, item.value).text; }

// Four items of different kinds, in a stream with or without time stamps.
std::vector<StreamItemBytes> MixedItems() {
  // The values take 16, 20, 30 and 72 bytes. Without time stamps they start at 68, 84, 104 and
  // 134, so the array does not begin on a four-byte boundary.
  return {
      {101, 0xC0, 0x01D9'0000'0000'0001, VariantBytes(3, U32(uint32_t(-1234)))},
      {102, 0xC0, 0x01D9'0000'0000'0002, StringValueBytes(u"")},
      {103, 0x40, 0x01D9'0000'0000'0003, StringValueBytes(u"泵站 1")},
      {104, 0xC1, 0x01D9'0000'0000'0004,
       ArrayValueBytes(4, 4, 2, {{2, 0}, {3, 0}}, FloatBytes({1, 2, 3, 4.5f, 5, 6}))},
  };
}

TEST(OpcStream, DataWithoutTimestamps) {
  const Bytes stream = DataStreamBytes(false, 7, 0, 0, MixedItems());
  const auto parsed = ReadDataStream(stream, DataStreamFormat::kData);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.totalSize, stream.size());
  EXPECT_EQ(parsed->header.itemCount, 4u);
  EXPECT_EQ(parsed->header.clientGroupHandle, 7u);
  EXPECT_EQ(parsed->skippedItems, 0u);
  ASSERT_EQ(parsed->items.size(), 4u);

  const auto& items = parsed->items;
  EXPECT_EQ(items[0].clientHandle, 101u);
  EXPECT_EQ(ShownText(items[0]), "-1234");
  // A string of 0 characters arrives as an empty string.
  EXPECT_EQ(items[1].value, VariantValue::String(""));
  EXPECT_EQ(ShownText(items[2]), "泵站 1");
  EXPECT_EQ(items[2].quality, 0x40);
  // The 2 x 3 float array arrives whole and shows two rows.
  EXPECT_EQ(items[3].value.bounds.size(), 2u);
  // 2 x 3 elements of 4 bytes each.
  EXPECT_EQ(items[3].value.elements.size(), 24u);
  EXPECT_EQ(ShownText(items[3]), "[ 1, 2, 3 ] [ 4.5, 5, 6 ]");
  EXPECT_EQ(items[3].quality, 0xC1);
  // No time stamps in this format: the item list shows "N/A".
  for (const auto& item : items) {
    EXPECT_FALSE(item.hasTimestamp);
    EXPECT_EQ(TimestampText(item.hasTimestamp, item.timestamp), "N/A");
  }
}

TEST(OpcStream, DataWithTimestamps) {
  const Bytes stream = DataStreamBytes(true, 9, 0x55, 0, MixedItems());
  const auto parsed = ReadDataStream(stream, DataStreamFormat::kDataTime);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.transactionId, 0x55u);
  ASSERT_EQ(parsed->items.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(parsed->items[i].hasTimestamp);
    // The stamps in MixedItems rise by one from item to item, so a reader that stepped by the
    // wrong header size would not match here.
    EXPECT_EQ(parsed->items[i].timestamp, 0x01D9'0000'0000'0001u + i);
    EXPECT_EQ(parsed->items[i].clientHandle, 101u + i);
  }
  EXPECT_EQ(ShownText(parsed->items[3]), "[ 1, 2, 3 ] [ 4.5, 5, 6 ]");
}

// Several rows share their bits and differ only in type: 0xFFFE is -2 as a Short and 65534 as a
// Word, 0x80 is -128 as a Char and 128 as a Byte. The same eight bytes give 1.5 both as a Double
// and as a date.
TEST(OpcStream, ScalarTypes) {
  const struct {
    uint16_t type;
    Bytes data;
    VariantValue value;
  } cases[] = {
      {2, U16(0xFFFE), VariantValue::Short(-2)},
      {18, U16(0xFFFE), VariantValue::Word(65534)},
      {16, {0x80}, VariantValue::Char(-128)},
      {17, {0x80}, VariantValue::Byte(128)},
      {19, U32(0xFFFFFFFF), VariantValue::DWord(0xFFFFFFFF)},
      {11, U16(0xFFFF), VariantValue::Boolean(true)},
      {4, FloatBytes({0.5f}), VariantValue::Float(0.5f)},
      {5, U64(0x3FF8000000000000), VariantValue::Double(1.5)},
      {7, U64(0x3FF8000000000000), VariantValue::Real(vt::kDate, 1.5)},
      {0, {}, VariantValue{}},
  };
  std::vector<StreamItemBytes> items;
  for (const auto& c : cases) items.push_back({1, 0xC0, 0, VariantBytes(c.type, c.data)});
  const auto parsed = ReadDataStream(DataStreamBytes(false, 1, 0, 0, items), DataStreamFormat::kData);
  ASSERT_TRUE(parsed);
  // With no item skipped, the index of an item is also the index of its case, which the loop
  // relies on as all handles are 1.
  ASSERT_EQ(parsed->items.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(parsed->items[i].value, cases[i].value) << cases[i].type;
}

// Two rows aim at 32-bit overflow. A string of 0x7FFFFFFF characters needs (0x7FFFFFFF + 1) x 2 =
// 2^32 bytes, and an array of 0x10000 x 0x10000 has 2^32 elements; both would wrap to 0 and seem
// to fit. The array with the wrong element size does have its 8 data bytes, so only the mismatch
// can refuse it.
TEST(OpcStream, DamagedItemsAreSkippedOthersArrive) {
  const Bytes good = VariantBytes(3, U32(42));
  const struct {
    const char* what;
    StreamItemBytes item;
  } damaged[] = {
      {"value offset past the end", {2, 0xC0, 0, good, 0xFFFFFF00u}},
      {"string longer than the stream", {2, 0xC0, 0, Cat({VariantBytes(8), U32(0x7FFFFFFF)})}},
      {"string missing its terminator", {2, 0xC0, 0, Cat({VariantBytes(8), U32(2), Utf16(u"ab")})}},
      {"array element size not the type's", {2, 0xC0, 0, ArrayValueBytes(4, 8, 1, {{1, 0}}, U64(0))}},
      {"array of three dimensions",
       {2, 0xC0, 0, ArrayValueBytes(17, 1, 3, {{1, 0}, {1, 0}, {1, 0}}, {7})}},
      {"array of no dimensions", {2, 0xC0, 0, ArrayValueBytes(17, 1, 0, {{1, 0}}, {7})}},
      {"array data beyond the stream",
       {2, 0xC0, 0, ArrayValueBytes(5, 8, 2, {{0x10000, 0}, {0x10000, 0}}, U64(0))}},
      {"array of strings", {2, 0xC0, 0, ArrayValueBytes(8, 8, 1, {{1, 0}}, U64(0))}},
      {"by-reference value", {2, 0xC0, 0, VariantBytes(0x4003, U64(0x12345678))}},
      {"interface pointer", {2, 0xC0, 0, VariantBytes(13, U64(0x12345678))}},
      {"variant of variant", {2, 0xC0, 0, VariantBytes(12, U64(0x12345678))}},
  };
  for (const auto& d : damaged) {
    // The damaged item sits between two good ones and carries the last bytes of the stream.
    std::vector<StreamItemBytes> items{{1, 0xC0, 0, good}, {3, 0xC0, 0, good}, d.item};
    // The damaged item comes last, so its missing bytes lie past the end of the stream. With
    // another value behind it, a string without its terminator would find bytes there and be read.
    const auto parsed = ReadDataStream(DataStreamBytes(false, 1, 0, 0, items), DataStreamFormat::kData);
    ASSERT_TRUE(parsed) << d.what;
    EXPECT_EQ(parsed->skippedItems, 1u) << d.what;
    ASSERT_EQ(parsed->items.size(), 2u) << d.what;
    EXPECT_EQ(parsed->items[0].clientHandle, 1u);
    EXPECT_EQ(parsed->items[1].clientHandle, 3u);
    EXPECT_EQ(ShownText(parsed->items[1]), "42");
  }
}

// The total size in the header stays that of the full stream, so a mismatch with the bytes present
// is no reason to refuse it.
TEST(OpcStream, TruncatedStreamsSkipItemsAndNeverCrash) {
  const Bytes full = DataStreamBytes(true, 1, 0, 0, MixedItems());
  const auto complete = ReadDataStream(full, DataStreamFormat::kDataTime);
  ASSERT_TRUE(complete);
  ASSERT_EQ(complete->items.size(), 4u);
  for (size_t size = 0; size < full.size(); ++size) {
    const auto parsed = ReadDataStream(std::span(full.data(), size), DataStreamFormat::kDataTime);
    // Below 20 bytes the group header is not whole. From 20 on a result is due, even if all four
    // items are skipped.
    if (size < 20) {
      ASSERT_FALSE(parsed) << size;
      continue;
    }
    ASSERT_TRUE(parsed) << size;
    ASSERT_LT(parsed->items.size(), 4u) << size;  // at least the last value is cut
    // Items whose headers are cut off count as skipped too, so the sum stays at the announced
    // four.
    ASSERT_EQ(parsed->items.size() + parsed->skippedItems, 4u) << size;
  }
  // Cut inside the last value (the array): the three items before it still arrive.
  const auto cut = ReadDataStream(std::span(full.data(), full.size() - 1), DataStreamFormat::kDataTime);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->items.size(), 3u);
  EXPECT_EQ(cut->skippedItems, 1u);
}

TEST(OpcStream, HugeItemCountDoesNotWalkBillionsOfHeaders) {
  Bytes stream = DataStreamBytes(false, 1, 0, 0, {{1, 0xC0, 0, VariantBytes(3, U32(5))}});
  // Bytes 4 to 7 hold the item count. The stream has only 48 bytes, with the one real header at 20
  // and its value at 32.
  stream[4] = stream[5] = stream[6] = stream[7] = 0xFF;  // item count 4294967295
  const auto parsed = ReadDataStream(stream, DataStreamFormat::kData);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 1u);
  // A second header at 32 would overlap the value and give offset 0, so it is skipped like the
  // ones past the end. That leaves 4294967294 skipped items, which must be counted without a step
  // for each.
  EXPECT_EQ(parsed->skippedItems, 0xFFFFFFFFu - 1);
}

TEST(OpcStream, WriteCompleteHeadersAt16And24And32) {
  const Bytes stream = Cat({
      U32(3), U32(0x11), U32(0xABCD), U32(0x80004005),  // count, group, transaction, status
      U32(201), U32(0),                                   // at 16
      U32(202), U32(0xC0040007),                          // at 24
      U32(203), U32(0x00040000),                          // at 32
  });
  const auto parsed = ReadWriteCompleteStream(stream);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->itemCount, 3u);
  EXPECT_EQ(parsed->clientGroupHandle, 0x11u);
  EXPECT_EQ(parsed->transactionId, 0xABCDu);
  // The HRESULT is kept bit for bit, so a failure code with its top bit set compares as a negative
  // number.
  EXPECT_EQ(parsed->status, int32_t(0x80004005));
  ASSERT_EQ(parsed->items.size(), 3u);
  EXPECT_EQ(parsed->items[0].clientHandle, 201u);
  EXPECT_EQ(parsed->items[0].error, 0);
  EXPECT_EQ(parsed->items[1].clientHandle, 202u);
  EXPECT_EQ(parsed->items[1].error, int32_t(0xC0040007));
  EXPECT_EQ(parsed->items[2].clientHandle, 203u);
  // A success code other than 0 is positive and must arrive unchanged, not flattened to 0.
  EXPECT_EQ(parsed->items[2].error, 0x00040000);
}

// The count announces 1000 items, but 28 bytes hold the 16-byte header, one item of 8 bytes and 4
// bytes of the next.
TEST(OpcStream, WriteCompleteTruncated) {
  const Bytes stream = Cat({U32(1000), U32(1), U32(2), U32(0), U32(201), U32(5), U32(202)});
  const auto parsed = ReadWriteCompleteStream(stream);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 1u);  // the second header is half there
  EXPECT_EQ(parsed->items[0].clientHandle, 201u);
  // One byte short of the header gives no result at all.
  EXPECT_FALSE(ReadWriteCompleteStream(std::span(stream.data(), 15)));
}

}  // namespace
}  // namespace opcclient::core
