/*
 * Checks the tag text from both sides: lists built from fake connections are split and decoded,
 * single lines make the round trip, and malformed text goes to the decoder. A plain line is
 * number, item ID, short name and type joined by commas, then nibble-encoded; the list puts white
 * space around these lines.
 */
#include <gtest/gtest.h>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tag_line.h"
#include "cloudlink/core/tests/fake_project.h"

namespace cloudlink {
namespace {

using testing::AddGroup;
using testing::FakeProject;

// Undoes the nibble encoding alone, so a test can compare the stored text and an error shared by
// encoder and decoder does not cancel out.
std::string Plain(std::string_view encoded) {
  const Bytes bytes = NibbleDecode(encoded, kFileBasePair);
  return std::string(bytes.begin(), bytes.end());
}

TEST(TagLine, ExportOfTheSimulatorConnectionDecodesToItsTwoItems) {
  FakeProject project;
  auto& sim = project.AddServer("OPC.Sim.1", true);
  AddGroup(sim).items = {{"Ch1.Dev1.Temp", "", 0, 4}, {"Counter", "", 0, 3}};
  EXPECT_EQ(ElementNameOf(sim.progId), "OPC_Sim_1");

  const std::string list = BuildTagList(sim);
  // Both checks must stop the test on failure: they prove at least 2 + 3 = 5 characters, without
  // which `size() - 5` below could wrap round.
  ASSERT_TRUE(list.starts_with("\n\t"));
  ASSERT_TRUE(list.ends_with("\r\t\t"));
  // As the reader gets it: white space trimmed at both ends.
  const std::string read = list.substr(2, list.size() - 5);
  const std::vector<std::string> lines = SplitTagList(read);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Plain(lines[0]), "1,Ch1.Dev1.Temp,Temp,4");
  EXPECT_EQ(Plain(lines[1]), "2,Counter,Counter,3");

  const auto first = DecodeTagLine(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(first->itemId, "Ch1.Dev1.Temp");
  EXPECT_EQ(first->shortName, "Temp");
  EXPECT_EQ(first->type, 4u);
  const auto second = DecodeTagLine(lines[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(second->itemId, "Counter");
  EXPECT_EQ(second->shortName, "Counter");
  EXPECT_EQ(second->type, 3u);
}

TEST(TagLine, ConnectionWithoutNumberedItemsGivesOnlyTheClosingWhiteSpace) {
  FakeProject project;
  auto& srv = project.AddServer("X", false);
  AddGroup(srv).items = {{"", "", 0}};
  EXPECT_EQ(BuildTagList(srv), "\r\t\t");
  EXPECT_TRUE(SplitTagList("").empty());
}

TEST(TagLine, LongAndOddItemIdsSurviveTheRoundTrip) {
  struct Case {
    std::string itemId;
    std::string shortName;
  } cases[] = {
      {std::string(300, 'L') + ".tail", "tail"},   // far above 127 bytes: stored whole
      {"Plant,A.Line,1", "Line,1"},               // commas inside the ID
      {"a,b", "a,b"},
      {"温度.传感器1", "传感器1"},                 // UTF-8
      {"trailing.", ""},
  };
  for (const Case& c : cases) {
    // For "Plant,A.Line,1" the plain line is "42,Plant,A.Line,1,Line,1,8", so the decoder cannot
    // simply cut at each comma.
    const auto tag = DecodeTagLine(EncodeTagLine(42, c.itemId, 8));
    ASSERT_TRUE(tag) << c.itemId;
    EXPECT_EQ(tag->number, 42);
    EXPECT_EQ(tag->itemId, c.itemId);
    EXPECT_EQ(tag->shortName, c.shortName);
    EXPECT_EQ(tag->type, 8u);
  }
}

TEST(TagLine, DamagedLinesAreRefused) {
  // Variations on the valid "1,a,a,4": fields missing, a letter as number, a type that is empty,
  // too large or negative, a blank in front.
  for (const char* plain : {"", "1", "1,a", "1,a,4", "x,a,a,4", "1,a,a,", "1,a,a,70000", "1,a,a,-3", " 1,a,a,4"}) {
    EXPECT_FALSE(DecodeTagLine(NibbleEncode(std::string_view(plain), kFileBasePair))) << plain;
  }
}

TEST(TagLine, SplitDropsTheTabOfEveryLaterLine) {
  EXPECT_EQ(SplitTagList("AAAA\n\tBBBB\n\tCC"), (std::vector<std::string>{"AAAA", "BBBB", "CC"}));
  EXPECT_EQ(SplitTagList("AAAA\r\n\tBBBB"), (std::vector<std::string>{"AAAA", "BBBB"}));
}

}  // namespace
}  // namespace cloudlink
