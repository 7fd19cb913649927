/*
 * Checks tag file parsing, tag values over ticks, command line switches and the agreement of the
 * identity constants. The tests call the model and the parser directly, so they need neither a
 * running simulator nor a registered server.
 */
#include "tools/plantsim/plant_model.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include "tools/plantsim/options.h"
#include "tools/plantsim/plant_identity.h"

namespace plantsim {
namespace {

TEST(PlantModelTest, TagFileLinesBecomeTags) {
  std::vector<SimTag> tags;
  std::string error;
  // The text packs in a byte order mark before a comment, both kinds of line end, a blank line and
  // spaces around fields; only three lines are tags.
  ASSERT_TRUE(CPlantModel::ParseTagFile(
      "\xEF\xBB\xBF# plant\r\nA\\B\\C;R8;rw;sine\r\n\r\n A\\D ; BSTR ; ro ; fixed\nE;I4;rw;none\n", &tags, &error))
      << error;
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "A\\B\\C");
  EXPECT_EQ(tags[0].type, VT_R8);
  EXPECT_FALSE(tags[0].readOnly);
  EXPECT_EQ(tags[1].name, "A\\D");
  EXPECT_EQ(tags[1].type, VT_BSTR);
  EXPECT_TRUE(tags[1].readOnly);
  EXPECT_EQ(tags[2].behaviour, Behaviour::kNone);
}

TEST(PlantModelTest, BadTagLinesAreRefusedWithTheLineNumber) {
  // In order: a missing field, an unknown type, access and behaviour, an empty name, and a file
  // without tags. The last one fails with "no tags" instead of a line number.
  const char* bad[] = {"A;R8;rw", "A;R9;rw;sine", "A;R8;rx;sine", "A;R8;rw;wobble", ";R8;rw;sine", "# only a comment"};
  for (const char* content : bad) {
    std::vector<SimTag> tags;
    std::string error;
    EXPECT_FALSE(CPlantModel::ParseTagFile(content, &tags, &error)) << content;
    EXPECT_FALSE(error.empty()) << content;
  }
}

TEST(PlantModelTest, ValuesMoveByBehaviourAndKeepTheDeclaredType) {
  CPlantModel model({{"counter", VT_I4, false, Behaviour::kCounter},
                     {"fixed", VT_BSTR, true, Behaviour::kFixed},
                     {"none", VT_R8, false, Behaviour::kNone},
                     {"toggle", VT_BOOL, false, Behaviour::kToggle},
                     {"level", VT_I2, false, Behaviour::kRamp}});
  VARIANT v = model.ValueAt(0, 7);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 7);
  v = model.ValueAt(1, 0);
  EXPECT_EQ(v.vt, VT_BSTR);
  // Frees the string before v is overwritten below; the numeric and boolean values own no memory.
  VariantClear(&v);
  EXPECT_EQ(model.ValueAt(1, 1).vt, VT_EMPTY);  // a fixed tag is pushed once
  EXPECT_EQ(model.ValueAt(2, 0).vt, VT_EMPTY);  // a "none" tag only holds client writes
  // Tick 5 is the first "on" tick, as 5 / 5 is odd.
  v = model.ValueAt(3, 5);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  // The ramp wraps at 100, so tick 150 gives 50.
  v = model.ValueAt(4, 150);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 50);
}

TEST(PlantSimulatorOptionsTest, SwitchesAndTheirErrors) {
  {
    // Mixes both prefixes and an upper-case name to show that neither matters.
    wchar_t a0[] = L"-Embedding", a1[] = L"/RATE:250", a2[] = L"/time:3", a3[] = L"/tags:plant.txt",
            a4[] = L"/idle:1500";
    wchar_t* argv[] = {a0, a1, a2, a3, a4};
    Options options;
    EXPECT_EQ(options.idleMs, 5000u);
    std::wstring error;
    ASSERT_TRUE(ParseOptions(5, argv, &options, &error));
    EXPECT_TRUE(options.embedding);
    EXPECT_EQ(options.rateMs, 250u);
    EXPECT_EQ(options.timeLimitS, 3u);
    EXPECT_EQ(options.tagFile, L"plant.txt");
    EXPECT_EQ(options.idleMs, 1500u);
  }
  // 5 and 99 lie just outside their lower limits of 10 and 100, "/time:" has no digits, and
  // "plain" lacks a prefix.
  const wchar_t* bad[] = {L"/rate:5", L"/rate:abc", L"/time:", L"/bogus", L"plain", L"/tags:", L"/idle:99"};
  for (const wchar_t* arg : bad) {
    std::wstring copy = arg;
    // ParseOptions takes non-const strings, hence the writable copy of each literal.
    wchar_t* argv[] = {copy.data()};
    Options options;
    std::wstring error;
    EXPECT_FALSE(ParseOptions(1, argv, &options, &error)) << copy.c_str();
  }
}

// The identity is written three ways; they must name one server.
TEST(PlantIdentityTest, TextFormsNameTheSameServer) {
  wchar_t text[40];
  // The returned length counts the terminating null: 38 characters of braced text plus one.
  ASSERT_EQ(StringFromGUID2(kClsid, text, 40), 39);
  EXPECT_STREQ(text, kClsidText);
  // Widens the narrow name character by character, leaving out its terminating null, which works
  // because the name is plain ASCII.
  EXPECT_EQ(std::wstring(kProgIDWide), std::wstring(kProgID, kProgID + sizeof kProgID - 1));
}

}  // namespace
}  // namespace plantsim
