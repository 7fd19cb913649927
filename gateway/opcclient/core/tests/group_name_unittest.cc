/*
 * Checks how a taken group name gets a number that makes it unique within 32 bytes, with a table
 * of single cases and a run that feeds each result back in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/opcclient/core/group_name.h"

namespace opcclient::core {
namespace {

// Two rows need a count. The huge number has twenty nines, more than 64 bits hold, and must still
// carry to a 1 with twenty zeros. The last name has 30 + 3 = 33 bytes, so a cut at 32 would split
// the character; it goes whole, and the result has 31 bytes. With 32 nines no base is left to cut,
// so the name stays although it is taken.
TEST(MakeUniqueGroupName, Table) {
  const std::string name32(32, 'x');
  const std::string digits31(31, '9');
  const struct {
    const char* what;
    std::string name;
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {"free name stays", "Tank", {"Pump"}, "Tank"},
      {"no groups", "Tank", {}, "Tank"},
      {"Tank becomes Tank1", "Tank", {"Tank"}, "Tank1"},
      {"Group0 becomes Group1", "Group0", {"Group0"}, "Group1"},
      {"Group1 becomes Group2", "Group1", {"Group1"}, "Group2"},
      {"taken numbers are passed", "Tank", {"Tank", "tank1", "TANK2"}, "Tank3"},
      {"compares without case", "TANK", {"tank"}, "TANK1"},
      {"leading zeros count by value", "Line007", {"Line007"}, "Line8"},
      {"9 carries", "Line9", {"Line9"}, "Line10"},
      {"all digits", "42", {"42"}, "43"},
      {"32 bytes: base is cut", name32, {name32}, std::string(31, 'x') + "1"},
      {"cut when the number grows", name32, {name32, std::string(31, 'x') + "1"},
       std::string(31, 'x') + "2"},
      {"long name is cut to 32 first", std::string(40, 'y'), {std::string(40, 'y')},
       std::string(31, 'y') + "1"},
      {"huge number counts on", "G" + digits31.substr(0, 20), {"G" + digits31.substr(0, 20)},
       "G1" + std::string(20, '0')},
      {"no room for the base: name kept", digits31 + "9", {digits31 + "9"}, digits31 + "9"},
      {"never cuts inside a UTF-8 character", std::string(30, 'a') + "泵",
       {std::string(30, 'a') + "泵"}, std::string(30, 'a') + "1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MakeUniqueGroupName(c.name, c.existing), c.expected) << c.what;
}

// Each new name joins the list before the next call, so the numbers run from Group1 to Group50
// without a gap.
TEST(MakeUniqueGroupName, ResultIsNeverTaken) {
  std::vector<std::string> existing{"Group"};
  for (int i = 0; i < 50; ++i) existing.push_back(MakeUniqueGroupName("Group", existing));
  for (size_t i = 0; i < existing.size(); ++i)
    for (size_t k = i + 1; k < existing.size(); ++k) EXPECT_NE(existing[i], existing[k]);
  EXPECT_EQ(existing.back(), "Group50");
}

}  // namespace
}  // namespace opcclient::core
