/*
 * Checks the conversion of text to typed values through tables of text, type and expected result.
 * Integer types are read like atol and then narrowed, reals like atof, and strings are passed
 * through. Type codes without a conversion must give no value at all, which differs from
 * unreadable text, since that gives 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gateway/opcclient/core/text_to_variant.h"

namespace opcclient::core {
namespace {

using opctext::VariantValue;
namespace vt = opctext::vt;

// The expected number is what remains after narrowing, widened again to 64 bits, so "-1" is 65535
// as a word but stays -1 as a long.
struct IntegerCase {
  const char* text;
  uint16_t type;
  int64_t integer;
};

// Narrowing drops the high bits: 70000 - 65536 = 4464 as a short, 300 - 256 = 44 as a byte and 200
// - 256 = -56 as a char. For a dword, "-1" reaches 4294967295 by wrapping, while "99999999999"
// reaches it by being limited. A true boolean is stored as -1.
TEST(TextToVariant, IntegersReadLikeAtolAndKeepTheirWidth) {
  const IntegerCase cases[] = {
      {"1.5", vt::kLong, 1},
      {"abc", vt::kLong, 0},
      {"", vt::kLong, 0},
      {"  -42xyz", vt::kLong, -42},
      {"+7", vt::kLong, 7},
      {"\t\n 12", vt::kLong, 12},
      {"- 5", vt::kLong, 0},
      {"99999999999", vt::kLong, 2147483647},
      {"-99999999999999999999999", vt::kLong, -2147483648LL},
      {"70000", vt::kShort, 4464},  // kept in 16 bits
      {"-1", vt::kWord, 65535},
      {"65536", vt::kWord, 0},
      {"300", vt::kByte, 44},       // kept in 8 bits
      {"-1", vt::kByte, 255},
      {"200", vt::kChar, -56},
      {"4294967295", vt::kDWord, 4294967295LL},
      {"3000000000", vt::kDWord, 3000000000LL},
      {"-1", vt::kDWord, 4294967295LL},
      {"99999999999", vt::kDWord, 4294967295LL},
      {"1", vt::kBoolean, -1},
      {"-1", vt::kBoolean, -1},
      {"256", vt::kBoolean, 0},  // only the lowest byte counts
      {"257", vt::kBoolean, -1},
      {"0", vt::kBoolean, 0},
      {"true", vt::kBoolean, 0},
  };
  for (const IntegerCase& c : cases) {
    const auto value = TextToVariant(c.text, c.type);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type, c.type) << c.text;
    EXPECT_EQ(value->integer, c.integer) << c.text << " as " << c.type;
  }
}

// Float results are compared as doubles, so the expected value for "0.1" is 0.1f widened, which
// differs from the double 0.1.
TEST(TextToVariant, RealsReadLikeAtof) {
  const struct {
    const char* text;
    uint16_t type;
    double real;
  } cases[] = {
      {"1.5", vt::kDouble, 1.5},
      {" -2.5e3 units", vt::kDouble, -2500.0},
      {"abc", vt::kDouble, 0.0},
      {"55", vt::kFloat, 55.0},
      {"0.1", vt::kFloat, static_cast<double>(0.1f)},
      {"1e300", vt::kFloat, HUGE_VAL},  // beyond float: infinity, not undefined behaviour
      {"-1e300", vt::kFloat, -HUGE_VAL},
  };
  for (const auto& c : cases) {
    const auto value = TextToVariant(c.text, c.type);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(value->real, c.real) << c.text;
  }
}

// Blanks at both ends must survive, unlike in the numeric types, where leading ones are skipped.
TEST(TextToVariant, StringKeepsTheText) {
  const auto value = TextToVariant(" 阀门 1 ", vt::kString);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, VariantValue::String(" 阀门 1 "));
}

TEST(TextToVariant, ArraysAndOtherTypesFail) {
  // The type code is matched as a whole, so a supported base type with the array or by-reference
  // flag is refused too.
  for (uint16_t type : {uint16_t(vt::kLong | vt::kArray), uint16_t(vt::kFloat | vt::kArray),
                        uint16_t(vt::kEmpty), uint16_t(vt::kDate), uint16_t(vt::kCurrency),
                        uint16_t(vt::kLongLong), uint16_t(vt::kLong | vt::kByRef)})
    EXPECT_FALSE(TextToVariant("55", type)) << type;
}

}  // namespace
}  // namespace opcclient::core
