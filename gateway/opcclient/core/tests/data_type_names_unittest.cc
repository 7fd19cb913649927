/*
 * Checks the two tables between data type names and VARTYPE numbers, one test for each direction;
 * an array type is its element type plus 0x2000, so "Byte Array" is 8192 + 17 = 8209.
 */
#include <gtest/gtest.h>

#include "gateway/opcclient/core/data_type_names.h"

namespace opcclient::core {
namespace {

// Case does not matter, but the rest must match exactly: "Long Array " with its trailing space
// falls back to 0, as do unknown and empty names.
TEST(DataTypeNames, NameToTypeIgnoresCase) {
  const struct {
    const char* name;
    uint16_t type;
  } cases[] = {
      {"Native", 0},        {"Boolean", 11},     {"Byte", 17},          {"Byte Array", 8209},
      {"Char", 16},         {"Char Array", 8208}, {"Word", 18},         {"Word Array", 8210},
      {"DWord", 19},        {"DWord Array", 8211}, {"Long", 3},         {"Long Array", 8195},
      {"Float", 4},         {"Float Array", 8196}, {"Double", 5},       {"Double Array", 8197},
      {"String", 8},        {"Short", 2},        {"Short Array", 8194}, {"float array", 8196},
      {"DOUBLE", 5},        {"Real", 0},         {"", 0},               {"Long Array ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DataTypeFromName(c.name), c.type) << c.name;
}

// An unknown element type keeps its array flag: 8213 is 8192 + 21 and reads "Native Array", while
// plain 7 reads "Native".
TEST(DataTypeNames, TypeToName) {
  const struct {
    uint16_t type;
    const char* name;
  } cases[] = {
      {0, "Native"},          {3, "Long"},         {8195, "Long Array"}, {4, "Float"},
      {8196, "Float Array"},  {8, "String"},       {11, "Boolean"},      {16, "Char"},
      {8210, "Word Array"},   {7, "Native"},       {8213, "Native Array"}, {0x2000, "Native Array"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataTypeName(c.type), c.name) << c.type;
}

}  // namespace
}  // namespace opcclient::core
