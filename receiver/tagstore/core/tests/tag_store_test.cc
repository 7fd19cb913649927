/*
 * Drives a CTagStore through value records, offline marks, client writes and clock steps, and
 * checks the rows and states it shows, the values it pushes and the status texts it gives. The
 * fixture's store gets a publisher that records, a clock that reads now_ and a callback that
 * collects texts, so time moves only where a test moves it. Pushes arrive before the applying call
 * returns, so a test can compare them at once. TakePushes empties the record; calling it before a
 * step leaves only that step's pushes to check. Everything runs on the test's own thread.
 */
#include "receiver/tagstore/core/tag_store.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tag_line.h"

namespace tagstore {
namespace {

const std::string kIdent = "CL^FT7?plant";

// An element's text of the hash-table file as a reader gets it: lines joined by "\n\t", trimmed.
std::string TagList(const std::vector<std::tuple<int, std::string, unsigned>>& items) {
  std::string text;
  for (const auto& [number, itemId, type] : items) {
    if (!text.empty()) text += "\n\t";
    text += cloudlink::EncodeTagLine(number, itemId, type);
  }
  return text;
}

struct Pushed {
  std::string item;
  TagValue value;
  std::uint16_t quality;
};

// Accepts every item and value and keeps them in call order, so a test can check the order of
// pushes by index as well as their content.
class RecordingPublisher : public ITagPublisher {
 public:
  bool AddTag(const std::string& itemName, std::uint16_t type) override {
    added.emplace_back(itemName, type);
    return true;
  }
  bool Push(const std::string& itemName, const TagValue& value, std::uint16_t quality) override {
    pushes.push_back({itemName, value, quality});
    return true;
  }
  std::vector<std::pair<std::string, std::uint16_t>> added;
  std::vector<Pushed> pushes;
};

class TagStoreTest : public ::testing::Test {
 protected:
  std::vector<Pushed> TakePushes() {
    std::vector<Pushed> pushes = std::move(publisher_.pushes);
    // A moved-from vector is valid but its content is unspecified, so it is cleared before the
    // next pushes are recorded.
    publisher_.pushes.clear();
    return pushes;
  }
  TagRow Row(std::size_t group, std::size_t tag) {
    const auto rows = store_.TagRows(group);
    // EXPECT_LT records a failure but does not stop the test, so the return below still has to
    // guard the index.
    EXPECT_LT(tag, rows.size());
    return tag < rows.size() ? rows[tag] : TagRow{};
  }
  int State(std::size_t group) { return store_.GroupStates().at(group).state; }
  // A group "OPC_Sim_1" with a float, an integer and a string.
  void AddSimGroup() {
    // The name is stored with underscores while the records call the group OPC.Sim.1. Item names
    // use the part of a tag after its last dot, so Ch1.Temp is pushed as OPC_Sim_1.Temp.
    store_.AddGroup("OPC_Sim_1", 0, TagList({{1, "Ch1.Temp", vt::kR4}, {2, "Counter", vt::kI4}, {3, "Ch1.Name", vt::kBstr}}));
  }

  Seconds now_ = 1'700'000'000;
  RecordingPublisher publisher_;
  std::vector<std::string> texts_;
  // Declared last because it holds a pointer to publisher_ and lambdas that use now_ and texts_:
  // members are constructed in order and destroyed in reverse, so those three exist before the
  // store and outlive it.
  CTagStore store_{&publisher_, [this] { return now_; }, [this](const std::string& text) { texts_.push_back(text); }};
};

TEST_F(TagStoreTest, TagLinesOfAnEntryBecomeTagsInLineOrder) {
  std::string list = TagList({{1, "Ch1.Dev1.Temp", vt::kR4}, {2, "Counter", vt::kI4}});
  // A line the decoder refuses keeps its place, so the tags after it still match their values.
  list += "\n\t" + cloudlink::NibbleEncode(std::string_view("x"), cloudlink::kFileBasePair);
  // The item ID contains a comma, which also separates the fields of a line, and must still come
  // back whole.
  list += "\n\t" + cloudlink::EncodeTagLine(4, "A.B,C.D", vt::kBool);
  store_.AddGroup("OPC_Sim_1", 77, list);
  store_.AddGroup("Empty", 78, "");

  const auto rows = store_.TagRows(0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].tagId, 1);
  EXPECT_EQ(rows[0].longName, "Ch1.Dev1.Temp");
  EXPECT_EQ(rows[0].tagName, "Temp");
  EXPECT_EQ(rows[0].typeName, "Float");
  EXPECT_EQ(rows[0].qualityText, "bad");
  EXPECT_EQ(rows[0].valueText, "");
  // Before its first record a tag carries the time of AddGroup, not zero.
  EXPECT_EQ(rows[0].updateTime, now_);
  EXPECT_EQ(rows[1].tagName, "Counter");
  EXPECT_EQ(rows[1].typeName, "Long");
  EXPECT_EQ(rows[2].tagName, "x");  // fields cut at commas: none, so every field is the whole line
  EXPECT_EQ(rows[2].tagId, 0);
  EXPECT_EQ(rows[2].typeName, "Native");
  EXPECT_EQ(rows[3].longName, "A.B,C.D");
  EXPECT_EQ(rows[3].tagName, "D");
  EXPECT_EQ(store_.TagRows(1).size(), 0u);  // a connection without items has no tags
  const auto states = store_.GroupStates();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].treeItem, 77u);
  EXPECT_EQ(states[0].state, 0);

  ASSERT_TRUE(store_.PublishTags());
  // The line that could not be decoded is declared as well: its item keeps its place among the
  // four.
  ASSERT_EQ(publisher_.added.size(), 4u);
  EXPECT_EQ(publisher_.added[0], std::make_pair(std::string("OPC_Sim_1.Temp"), std::uint16_t{vt::kR4}));
  EXPECT_EQ(publisher_.added[3], std::make_pair(std::string("OPC_Sim_1.D"), std::uint16_t{vt::kBool}));
}

TEST(TagStoreWithoutServerTest, PublishTagsSaysThereIsNoServer) {
  // The publisher and the status callback are both null, so the store has to get through a
  // declaration and a value record with neither.
  CTagStore store(nullptr, [] { return Seconds{5}; }, nullptr);
  store.AddGroup("G", 0, TagList({{1, "A", vt::kI4}}));
  EXPECT_FALSE(store.PublishTags());
  store.ApplyValueMessage("G~1,5,192", kIdent);  // kept, nothing to push into
  EXPECT_EQ(store.TagRows(0).at(0).valueText, "5");
}

TEST_F(TagStoreTest, AValueRecordStoresAndPushesEveryChangedValue) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,12.5,192^2,7,192^3,温度计,192", kIdent);
  EXPECT_EQ(State(0), 1);
  EXPECT_EQ(Row(0, 0).valueText, "12.5");
  EXPECT_EQ(Row(0, 0).qualityText, "Good");
  EXPECT_EQ(Row(0, 0).source, kIdent);
  const auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].item, "OPC_Sim_1.Temp");
  // 12.5 has an exact float form, so the rounding for kR4 leaves it equal; a value such as 0.1
  // would fail this comparison.
  EXPECT_EQ(pushes[0].value.real, 12.5);
  EXPECT_EQ(pushes[0].quality, 0xC0);
  EXPECT_EQ(pushes[1].value.integer, 7);
  EXPECT_EQ(pushes[2].value.text, "温度计");
}

TEST_F(TagStoreTest, OneRecordWithoutBarAppliesLikeSeveral) {
  AddSimGroup();
  store_.AddGroup("Line", 0, TagList({{1, "Speed", vt::kR8}}));
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192", kIdent);
  EXPECT_EQ(Row(0, 2).valueText, "c");
  // Line is group 1 although its record comes first here: records find their group by name, not by
  // position. The bar at the end leaves an empty record, which must do no harm.
  store_.ApplyValueMessage("Line~1,4.5,192|OPC.Sim.1~1,1,192^2,3,192^3,d,192|", kIdent);
  EXPECT_EQ(Row(1, 0).valueText, "4.5");
  EXPECT_EQ(Row(0, 1).valueText, "3");
  EXPECT_EQ(Row(0, 2).valueText, "d");
}

TEST_F(TagStoreTest, RecordsThatDoNotFitChangeNothing) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192", kIdent);
  // Drops the pushes of the fitting record, so that the check after the loop sees only what the
  // misfits caused.
  TakePushes();
  // The misfits in turn: two items for three tags, four items for three tags, a group that was
  // never added, and a record with a space where "~" belongs. Items are matched to tags by
  // position, so a wrong count must reject the whole record, not just the surplus.
  for (const char* record : {"OPC.Sim.1~1,9,192^2,9,192", "OPC.Sim.1~1,9,192^2,9,192^3,9,192^4,9,192",
                             "Other~1,9,192^2,9,192^3,9,192", "OPC.Sim.1 1,9,192^2,9,192^3,9,192"}) {
    store_.ApplyGroupRecord(record, kIdent);
    EXPECT_EQ(Row(0, 0).valueText, "1") << record;
    EXPECT_EQ(State(0), 1) << record;
  }
  EXPECT_TRUE(TakePushes().empty());
}

TEST_F(TagStoreTest, ASingleItemWithoutCaretFillsAOneTagGroup) {
  store_.AddGroup("One", 0, TagList({{1, "Level", vt::kR8}}));
  // With no "^" to cut at, everything after "~" is the one item, and the count matches a group of
  // one tag.
  store_.ApplyGroupRecord("One~1,3.25,192", kIdent);
  EXPECT_EQ(Row(0, 0).valueText, "3.25");
  EXPECT_EQ(State(0), 1);
  // A last item of two characters or fewer is no item: the one-tag group does not match it.
  store_.ApplyGroupRecord("One~,5", kIdent);
  EXPECT_EQ(Row(0, 0).valueText, "3.25");
}

TEST_F(TagStoreTest, AGroupNameWithDotsMatchesTheStoredNameWithUnderscores) {
  store_.AddGroup("Kep_Server_V6", 0, TagList({{1, "a.b", vt::kI2}}));
  store_.ApplyGroupRecord("Kep.Server.V6~1,42,192", kIdent);
  EXPECT_EQ(Row(0, 0).valueText, "42");
  // PublishTags was not called in this test: the store pushes a value whether or not its item was
  // declared first.
  ASSERT_EQ(publisher_.pushes.size(), 1u);
  EXPECT_EQ(publisher_.pushes[0].item, "Kep_Server_V6.b");
}

TEST_F(TagStoreTest, GroupsOfTheSameNameAllTakeValuesAndOfflineMarks) {
  store_.AddGroup("Dup", 0, TagList({{1, "A", vt::kI4}}));
  store_.AddGroup("Dup", 0, TagList({{1, "B", vt::kI4}}));
  store_.AddGroup("Dup", 0, TagList({{1, "C", vt::kI4}, {2, "D", vt::kI4}}));
  // The first group that matches does not use up the record: groups 0 and 1 both take the 5, and
  // both take the offline mark below.
  store_.ApplyGroupRecord("Dup~1,5,192", kIdent);
  EXPECT_EQ(Row(0, 0).valueText, "5");
  EXPECT_EQ(Row(1, 0).valueText, "5");
  EXPECT_EQ(Row(2, 0).valueText, "");  // another tag count: untouched
  EXPECT_EQ(State(1), 1);
  store_.ApplyGroupRecord("Dup~^", kIdent);
  EXPECT_EQ(State(0), 0);
  EXPECT_EQ(State(1), 0);
}

TEST_F(TagStoreTest, AnOfflineMarkKeepsValuesAndPushesThemAsLastKnown) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,12.5,192^2,7,192^3,abc,192", kIdent);
  TakePushes();
  store_.ApplyValueMessage("OPC.Sim.1~^", kIdent);
  const auto states = store_.GroupStates();
  EXPECT_EQ(states[0].state, 0);
  EXPECT_EQ(states[0].previousState, 1);
  EXPECT_EQ(Row(0, 0).valueText, "12.5");
  EXPECT_EQ(Row(0, 0).qualityText, "bad");
  auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  // The value goes out again with the new quality, so a client keeps the last number and sees that
  // it is no longer current.
  for (const auto& push : pushes) EXPECT_EQ(push.quality, quality::kBadLastKnownValue) << push.item;
  EXPECT_EQ(pushes[0].value.real, 12.5);
  EXPECT_EQ(pushes[2].value.text, "abc");

  // The next record restores good values, even where the text did not change.
  store_.ApplyValueMessage("OPC.Sim.1~1,12.5,192^2,8,192^3,abc,192", kIdent);
  EXPECT_EQ(State(0), 1);
  EXPECT_EQ(Row(0, 0).qualityText, "Good");
  pushes = TakePushes();
  // Only Counter has a new text, 7 to 8, but all three tags are pushed because each quality goes
  // from 0x14 back to 0xC0.
  ASSERT_EQ(pushes.size(), 3u);
  for (const auto& push : pushes) EXPECT_EQ(push.quality, 0xC0) << push.item;
  EXPECT_EQ(pushes[0].value.real, 12.5);
  EXPECT_EQ(pushes[1].value.integer, 8);
}

TEST_F(TagStoreTest, ALostLinkMarksEveryGroupAndATagNeverPublishedStaysUnpushed) {
  AddSimGroup();
  store_.AddGroup("Line", 0, TagList({{1, "Speed", vt::kR8}}));
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192", kIdent);
  TakePushes();
  EXPECT_TRUE(store_.MarkAllGroupsOffline());
  EXPECT_EQ(State(0), 0);
  EXPECT_EQ(State(1), 0);
  const auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);  // "Line" never had a value: OPC clients read it as bad already
  for (const auto& push : pushes) EXPECT_EQ(push.quality, quality::kBadLastKnownValue);
  // Every group is already at state 0, so the second call changes nothing, returns false and
  // repeats no push.
  EXPECT_FALSE(store_.MarkAllGroupsOffline());
  EXPECT_TRUE(TakePushes().empty());
}

TEST_F(TagStoreTest, AGroupWhoseRecordsStopGoesStaleAfterStaleSeconds) {
  AddSimGroup();
  store_.AddGroup("Line", 0, TagList({{1, "Speed", vt::kR8}}));
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192|Line~1,2,192", kIdent);
  // Counting from the first message, both groups have a record at second 0, and Line gets another
  // at second 5.
  now_ += 5;
  store_.ApplyValueMessage("Line~1,3,192", kIdent);
  TakePushes();
  now_ += 4;  // OPC.Sim.1 quiet for 9 s
  EXPECT_FALSE(store_.MarkStaleGroups());
  EXPECT_TRUE(TakePushes().empty());
  now_ += 1;  // 10 s: the default StaleSeconds
  // At second 10 the first group has been quiet for exactly 10 s and is marked, so the limit
  // itself counts as stale. Line has been quiet for 5 s and stays at state 1.
  EXPECT_TRUE(store_.MarkStaleGroups());
  EXPECT_EQ(State(0), 0);
  EXPECT_EQ(State(1), 1);
  auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].item, "OPC_Sim_1.Temp");
  EXPECT_EQ(pushes[0].quality, quality::kBadLastKnownValue);

  // The new limit applies from the next check: at second 12 Line's record of second 5 is 7 s old,
  // past 3 though still under the old 10.
  store_.SetStaleSeconds(3);
  now_ += 2;  // Line quiet for 7 s
  EXPECT_TRUE(store_.MarkStaleGroups());
  EXPECT_EQ(State(1), 0);
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192", kIdent);
  EXPECT_EQ(State(0), 1);
  pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 4u);  // Line's last-known push, then OPC.Sim.1 good again
  EXPECT_EQ(pushes[3].quality, 0xC0);
}

TEST_F(TagStoreTest, AnEqualValueTextPushesNothingButShiftsTheUpdateTimes) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,2,192^3,c,192", kIdent);
  // Changes the first tag from 1 to 5, so that the repeat three seconds later is compared with a
  // changed value, not with the first one ever stored.
  store_.ApplyValueMessage("OPC.Sim.1~1,5,192^2,2,192^3,c,192", kIdent);
  TakePushes();
  now_ += 3;
  store_.ApplyValueMessage("OPC.Sim.1~1,5,192^2,2,192^3,c,192", kIdent);
  EXPECT_TRUE(TakePushes().empty());
  // The update time says when the tag was last received, not when its value last changed, so it
  // moves although nothing is pushed.
  EXPECT_EQ(Row(0, 0).updateTime, now_);
  EXPECT_EQ(Row(0, 0).valueText, "5");
}

TEST_F(TagStoreTest, TheReceivedQualityIsPushedWithTheValue) {
  AddSimGroup();
  // Each item carries its own quality: 24 and 0 are passed on unchanged, and 192 is the same
  // number as 0xC0.
  store_.ApplyValueMessage("OPC.Sim.1~1,1.5,24^2,2,192^3,c,0", kIdent);
  EXPECT_EQ(Row(0, 0).qualityText, "bad");
  auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].quality, 24);
  EXPECT_EQ(pushes[1].quality, 0xC0);
  EXPECT_EQ(pushes[2].quality, 0);
  // Only the quality changes: pushed again.
  store_.ApplyValueMessage("OPC.Sim.1~1,1.5,192^2,2,192^3,c,0", kIdent);
  pushes = TakePushes();
  // Counter and the string repeat both text and quality, including the bad quality 0, so only the
  // first tag goes out.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].quality, 0xC0);
  EXPECT_EQ(Row(0, 0).qualityText, "Good");
}

TEST_F(TagStoreTest, UnknownChangesOnlyTheQuality) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,12.5,192^2,7,192^3,abc,192", kIdent);
  TakePushes();
  // With a quality other than 192, "u" is not taken as a value: the tag keeps its text, and the
  // last value is pushed again with the new quality. Without this the string tag would show "u"
  // and the number tags would fail to convert.
  store_.ApplyValueMessage("OPC.Sim.1~1,u,24^2,u,8^3,u,24", kIdent);
  EXPECT_EQ(Row(0, 0).valueText, "12.5");
  EXPECT_EQ(Row(0, 2).valueText, "abc");
  EXPECT_EQ(Row(0, 1).qualityText, "bad");
  const auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].value.real, 12.5);
  EXPECT_EQ(pushes[0].quality, 24);
  EXPECT_EQ(pushes[1].value.integer, 7);
  EXPECT_EQ(pushes[1].quality, 8);
  EXPECT_EQ(pushes[2].value.text, "abc");
  // A good "u" on a string tag is the string "u".
  store_.ApplyValueMessage("OPC.Sim.1~1,u,24^2,u,8^3,u,192", kIdent);
  EXPECT_EQ(Row(0, 2).valueText, "u");
}

TEST_F(TagStoreTest, ABooleanIsPublishedAsVariantTrueOrFalse) {
  store_.AddGroup("B", 0, TagList({{1, "On", vt::kBool}, {2, "Off", vt::kBool}, {3, "Minus", vt::kBool}}));
  // Any non-zero integer counts as true, so "1" and "-1" are both pushed as -1.
  store_.ApplyGroupRecord("B~1,1,192^2,0,192^3,-1,192", kIdent);
  const auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].value.integer, -1);
  EXPECT_EQ(pushes[1].value.integer, 0);
  EXPECT_EQ(pushes[2].value.integer, -1);
}

TEST_F(TagStoreTest, AValueThatDoesNotFitSpoilsOnlyItsOwnTag) {
  // Type 0 is one that ConvertValueText refuses for every text, so X can never get a value,
  // whatever the record holds.
  store_.AddGroup("G", 0, TagList({{1, "N", vt::kI4}, {2, "X", 0}, {3, "M", vt::kI4}}));
  store_.ApplyGroupRecord("G~1,5,192^2,6,192^3,7,192", kIdent);
  auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[1].item, "G.X");
  EXPECT_EQ(pushes[1].quality, quality::kBadConfigError);
  EXPECT_EQ(pushes[2].value.integer, 7);  // the rest of the record applies
  ASSERT_EQ(texts_.size(), 1u);
  // rfind with position 0 finds the text only at the very start, so this checks the prefix; the
  // item name follows somewhere after it.
  EXPECT_EQ(texts_[0].rfind(kConvertFailedText, 0), 0u);
  EXPECT_NE(texts_[0].find("G.X"), std::string::npos);
  EXPECT_EQ(Row(0, 1).qualityText, "bad");

  // A number tag with no number: keeps its last value, marked bad; reported once per tag.
  store_.ApplyGroupRecord("G~1,oops,192^2,8,192^3,9,192", kIdent);
  store_.ApplyGroupRecord("G~1,oops2,192^2,9,192^3,10,192", kIdent);
  pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 3u);  // N bad once, M twice; X stays bad without a new push
  EXPECT_EQ(pushes[0].item, "G.N");
  // The refused text "oops" does not replace the published 5, which goes out again with the
  // config-error quality.
  EXPECT_EQ(pushes[0].value.integer, 5);
  EXPECT_EQ(pushes[0].quality, quality::kBadConfigError);
  EXPECT_EQ(pushes[2].value.integer, 10);
  // One text for X from the first record and one for N from "oops"; "oops2" adds none.
  EXPECT_EQ(texts_.size(), 2u);
  // A good value heals it.
  store_.ApplyGroupRecord("G~1,11,192^2,9,192^3,10,192", kIdent);
  pushes = TakePushes();
  // Only N changes: X still cannot be converted and M repeats its 10.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].value.integer, 11);
  EXPECT_EQ(pushes[0].quality, 0xC0);
}

TEST_F(TagStoreTest, ThePointRegistryPublishesAtMostItsLimit) {
  // 299 points recorded and published.
  std::vector<std::tuple<int, std::string, unsigned>> many;
  std::string record = "Many~";
  for (int i = 1; i <= 299; ++i) {
    many.emplace_back(i, "T" + std::to_string(i), vt::kI4);
    // Builds "Many~1,1,192^2,1,192" and so on: every tag gets the value 1 with good quality, and
    // "^" goes between items only.
    record += (i > 1 ? "^" : "") + std::to_string(i) + ",1,192";
  }
  store_.AddGroup("Many", 0, TagList(many));
  // All three tags have ID 1, like the first tag of Many, and share its sender; the group name
  // alone makes them separate points.
  for (const char* name : {"P", "Q", "R"}) store_.AddGroup(name, 0, TagList({{1, "A", vt::kI4}}));
  store_.ApplyGroupRecord(record, kIdent);
  EXPECT_EQ(TakePushes().size(), 299u);
  EXPECT_EQ(store_.PointCount(), 299u);
  EXPECT_TRUE(texts_.empty());

  // A new point is recorded (300) and not published; the limit is said once.
  store_.ApplyGroupRecord("P~1,1,192", kIdent);
  EXPECT_EQ(store_.PointCount(), 300u);
  EXPECT_TRUE(TakePushes().empty());
  EXPECT_EQ(Row(1, 0).valueText, "1");  // stored all the same
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0], kPointLimitText);
  // Its next change is published; a further new point (301) is not.
  store_.ApplyValueMessage("P~1,2,192|Q~1,5,192", kIdent);
  auto pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].item, "P.A");
  EXPECT_EQ(store_.PointCount(), 301u);
  // The 301st is published from then on; beyond it no point is ever recorded or published.
  store_.ApplyValueMessage("Q~1,6,192|R~1,7,192", kIdent);
  pushes = TakePushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].item, "Q.A");
  store_.ApplyValueMessage("R~1,8,192", kIdent);
  // R's value changed from 7 to 8, yet nothing is pushed: a refused point does not get in with a
  // later change, as P and Q did.
  EXPECT_TRUE(TakePushes().empty());
  EXPECT_EQ(store_.PointCount(), 301u);
  EXPECT_EQ(texts_.size(), 1u);
  // The same tags from another sender are other points: the full registry refuses them.
  std::string again = record;
  // A value stands between two commas while a tag ID follows "~" or "^", so this turns each value
  // from 1 to 2 and leaves the IDs alone. The values must differ, or the missing pushes could be
  // put down to unchanged texts.
  for (std::size_t at = again.find(",1,"); at != std::string::npos; at = again.find(",1,", at + 1)) again[at + 1] = '2';
  store_.ApplyGroupRecord(again, "CL^FT8?other");
  EXPECT_TRUE(TakePushes().empty());
  // Refusal affects publishing only; the row still takes the new value.
  EXPECT_EQ(Row(0, 0).valueText, "2");
}

TEST_F(TagStoreTest, AClientWriteShowsInTheNextTwoRecordsOfALaterSecond) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,3,192^3,c,192", kIdent);
  now_ += 1;
  store_.RecordClientWrite("OPC_Sim_1.Counter", "5");
  store_.RecordClientWrite("OPC_Sim_1.Nothing", "9");  // names no tag: ignored
  store_.RecordClientWrite("Counter", "9");            // no group
  TakePushes();
  std::vector<std::string> shown;
  std::vector<std::int64_t> pushed;
  for (int i = 0; i < 4; ++i) {
    now_ += 1;
    store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,3,192^3,c,192", kIdent);
    shown.push_back(Row(0, 1).valueText);
    for (const auto& push : TakePushes()) pushed.push_back(push.value.integer);
  }
  // The write falls in second 1 and the records in seconds 2 to 5, each carrying 3. Seconds 2 and
  // 3 show the written 5, and from second 4 the gateway's value is back.
  EXPECT_EQ(shown, (std::vector<std::string>{"5", "5", "3", "3"}));
  // Four records but two pushes, since only the changes of the shown value go out: 3 to 5, then 5
  // to 3.
  EXPECT_EQ(pushed, (std::vector<std::int64_t>{5, 3}));
}

TEST_F(TagStoreTest, AClientWriteInTheSameSecondAsTheRecordIsNotShown) {
  AddSimGroup();
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,3,192^3,c,192", kIdent);
  now_ += 1;
  store_.RecordClientWrite("OPC_Sim_1.Name", "written text");
  // The clock has whole seconds, so this record has the same time as the write and shows the
  // gateway's "c". The write is not lost: the record one second later shows it.
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,3,192^3,c,192", kIdent);
  EXPECT_EQ(Row(0, 2).valueText, "c");
  now_ += 1;
  store_.ApplyValueMessage("OPC.Sim.1~1,1,192^2,3,192^3,c,192", kIdent);
  EXPECT_EQ(Row(0, 2).valueText, "written text");
}

}  // namespace
}  // namespace tagstore
