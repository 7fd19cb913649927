/*
 * Checks the two codecs a data message passes through: zlib compression of the text, and the
 * nibble text that turns each byte into two printable characters. Both are tested as round trips,
 * since what one direction writes the other must read back unchanged. The zlib tests then feed
 * damaged, empty and oversized streams, which must be reported through the result's ok flag with
 * no partial text.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/zlib_codec.h"

namespace cloudlink {
namespace {

TEST(NibbleText, BothPairsGiveThirtyTwoPrintableCharactersWithoutDollarOrSpace) {
  // Thirty-two is sixteen letters for the high nibble plus sixteen others for the low one, so the
  // two ranges may not overlap. A '$' among them would look like the end mark of a message.
  for (NibbleBasePair pair : {kWireBasePair, kFileBasePair}) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += NibbleEncode(std::string(1, static_cast<char>(b)), pair);
    std::set<char> used(all.begin(), all.end());
    EXPECT_EQ(used.size(), 32u);
    for (char c : used) {
      EXPECT_GT(c, ' ');
      EXPECT_LT(c, 0x7F);
      EXPECT_NE(c, '$');
    }
  }
  EXPECT_EQ(kWireBasePair.first, kFileBasePair.first);
  EXPECT_NE(kWireBasePair.second, kFileBasePair.second);
}

TEST(NibbleText, RoundTripsEveryByteAndIgnoresAnOddTail) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  for (NibbleBasePair pair : {kWireBasePair, kFileBasePair}) {
    const std::string text = NibbleEncode(bytes, pair);
    ASSERT_EQ(text.size(), 512u);
    // The added "Z" makes 513 characters; the last one has no partner, so 256 bytes come back.
    const Bytes back = NibbleDecode(text + "Z", pair);
    EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
  }
  // The high nibble comes first: 0x01 gives 'A' for 0 and 'b' for 1, and 0xF0 gives 'P' for 15 and
  // 'a' for 0.
  EXPECT_EQ(NibbleEncode(std::string_view("\x01\xF0", 2), kWireBasePair), "AbPa");
}

TEST(Zlib, RoundTripAtLevelNine) {
  // The fixed seed yields the same digits on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 200000; ++i) text.push_back(static_cast<char>('0' + random() % 10));
  const CompressResult compressed = CompressText(text, 9);
  ASSERT_TRUE(compressed.ok);
  EXPECT_EQ(compressed.bytes[0], 0x78);  // a zlib header, not raw deflate
  const DecompressResult back = DecompressText(compressed.bytes);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.text, text);
  EXPECT_TRUE(DecompressText(CompressText("", 9).bytes).ok);
}

TEST(Zlib, BrokenStreamsFailCleanly) {
  const Bytes whole = CompressText("a text long enough to be cut somewhere in the middle", 9).bytes;
  // A zlib stream ends with a four-byte checksum, so this cut leaves the trailer incomplete and
  // the text must still be withheld.
  const Bytes truncated(whole.begin(), whole.end() - 3);
  Bytes corrupted = whole;
  corrupted[5] ^= 0xFF;
  for (const Bytes& broken : {Bytes{}, Bytes{0x00, 0x01, 0x02}, truncated, corrupted}) {
    const DecompressResult result = DecompressText(broken);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.text.empty());
  }
  EXPECT_FALSE(CompressText("x", 42).ok);  // no such level
}

TEST(Zlib, InflationIsBounded) {
  const Bytes bomb = CompressText(std::string(1 << 20, 'z'), 9).bytes;
  // The second argument limits the inflated size and is inclusive: 1048576 characters fail at a
  // limit of 524288 and pass at exactly 1048576.
  EXPECT_FALSE(DecompressText(bomb, 1 << 19).ok);
  EXPECT_TRUE(DecompressText(bomb, 1 << 20).ok);
}

}  // namespace
}  // namespace cloudlink
