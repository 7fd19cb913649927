/*
 * Pins down how tag text turns into typed values and how values turn back into text. One table
 * drives ConvertValueText through the numeric and boolean types, with wrapping, partial numbers
 * and refusals as its rows. Single tests then cover strings, type names, quality texts and codes,
 * and the digits written for numbers.
 */
#include "receiver/tagstore/core/tag_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tagstore {
namespace {

// One table row. Signed and boolean results are expected in integer, unsigned ones in
// unsignedInteger and floating ones in real; the members a type does not use must stay 0.
struct ConversionCase {
  const char* text;
  int type;
  bool converts;
  std::int64_t integer;
  std::uint64_t unsignedInteger;
  double real;
};

class ConvertValueTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertValueTextTest, ReadsTheTextAsTheTagsType) {
  const ConversionCase& c = GetParam();
  const auto value = ConvertValueText(c.text, c.type);
  ASSERT_EQ(value.has_value(), c.converts) << c.text << " as " << c.type;
  // A refused text has no value to look at, so the member checks below would dereference an empty
  // optional.
  if (!value) return;
  EXPECT_EQ(value->type, c.type);
  EXPECT_EQ(value->integer, c.integer);
  EXPECT_EQ(value->unsignedInteger, c.unsignedInteger);
  EXPECT_EQ(value->real, c.real);
}

// Integers too large for their type wrap instead of clamping: 300 as one unsigned byte is 300 -
// 256 = 44, and -129 as one signed byte is -129 + 256 = 127. A real that overflows becomes
// infinity. Text without a leading number and unsupported types give no value, which differs from
// a value of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertValueTextTest,
    ::testing::Values(
        ConversionCase{"12", vt::kI2, true, 12, 0, 0},
        ConversionCase{"70000", vt::kI2, true, 4464, 0, 0},  // the low 16 bits
        ConversionCase{"  -5x", vt::kI4, true, -5, 0, 0},    // white space, then up to the first non-digit
        ConversionCase{"+7", vt::kI4, true, 7, 0, 0},
        ConversionCase{"abc", vt::kI4, false, 0, 0, 0},      // no number at all is not 0
        ConversionCase{"", vt::kI4, false, 0, 0, 0},
        ConversionCase{"-", vt::kI2, false, 0, 0, 0},
        ConversionCase{"300", vt::kUi1, true, 0, 44, 0},
        ConversionCase{"-1", vt::kUi2, true, 0, 65535, 0},
        ConversionCase{"-129", vt::kI1, true, 127, 0, 0},
        ConversionCase{"4000000000", vt::kUi4, true, 0, 4000000000u, 0},
        ConversionCase{"9223372036854775807", vt::kI8, true, std::numeric_limits<std::int64_t>::max(), 0, 0},
        ConversionCase{"-9223372036854775808", vt::kI8, true, std::numeric_limits<std::int64_t>::min(), 0, 0},
        ConversionCase{"18446744073709551615", vt::kUi8, true, 0, std::numeric_limits<std::uint64_t>::max(), 0},
        ConversionCase{"1", vt::kBool, true, -1, 0, 0},   // VARIANT_TRUE, never 1
        ConversionCase{"-1", vt::kBool, true, -1, 0, 0},  // never 255
        ConversionCase{"256", vt::kBool, true, -1, 0, 0}, // non-zero, though its low byte is 0
        ConversionCase{"0", vt::kBool, true, 0, 0, 0},
        ConversionCase{"x", vt::kBool, false, 0, 0, 0},
        ConversionCase{"12.34567", vt::kR8, true, 0, 0, 12.34567},
        ConversionCase{" -2E+03abc", vt::kR8, true, 0, 0, -2000},
        ConversionCase{"3.14159", vt::kR4, true, 0, 0, static_cast<double>(3.14159f)},
        ConversionCase{"1e999", vt::kR8, true, 0, 0, HUGE_VAL},
        ConversionCase{"u", vt::kR4, false, 0, 0, 0},
        ConversionCase{"12", 0, false, 0, 0, 0},   // no type: nothing to publish
        ConversionCase{"12", 12, false, 0, 0, 0},  // VT_VARIANT
        ConversionCase{"12", vt::kI4 | vt::kArrayBit, false, 0, 0, 0}));

// Numeric types skip leading white space and stop at the first foreign character; a string keeps
// its outer spaces and its comma.
TEST(ConvertValueTextTest, AStringKeepsItsUtf8TextWhole) {
  const auto value = ConvertValueText(" 温度 12,5 ", vt::kBstr);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, vt::kBstr);
  EXPECT_EQ(value->text, " 温度 12,5 ");
}

// The array bit is masked off before the lookup, so 0x2000 | 3 reads as 3, "Long", while 0x2000
// alone reads as 0, "Native". Codes without a name of their own also give "Native".
TEST(TypeNameTest, NamesEveryDeclaredTypeAndIgnoresTheArrayBit) {
  const std::pair<int, const char*> table[] = {
      {2, "Short"}, {3, "Long"}, {4, "Float"}, {5, "Double"}, {8, "String"}, {11, "Boolean"}, {16, "Char"},
      {17, "Byte"}, {18, "Word"}, {19, "DWord"}, {0x2000 | 3, "Long"}, {0x2000 | 8, "String"}, {0, "Native"},
      {20, "Native"}, {7, "Native"}, {0x2000, "Native"}};
  for (const auto& [type, name] : table) EXPECT_EQ(TypeName(type), name) << type;
}

// The comparison is with the whole number, not with the quality bits: 0xC0 | 0x04 is 196 and reads
// "bad".
TEST(QualityTextTest, OnlyOneHundredNinetyTwoIsGood) {
  EXPECT_EQ(QualityText(192), "Good");
  EXPECT_EQ(QualityText(0), "bad");
  EXPECT_EQ(QualityText(0xC0 | 0x04), "bad");
  EXPECT_EQ(QualityText(24), "bad");
}

TEST(OpcQualityOfTest, GoodBecomesC0AndAnythingElsePassesAsReceived) {
  EXPECT_EQ(OpcQualityOf(192), 0xC0);
  EXPECT_EQ(OpcQualityOf(24), 24);
  EXPECT_EQ(OpcQualityOf(0), 0);
  EXPECT_EQ(OpcQualityOf(0x14), 0x14);
}

// Text must read back as the same number without surplus digits. The float 0.1f has to be
// formatted as a float, because widened to double it would need about 0.10000000149.
TEST(WrittenTextTest, NumbersKeepEveryDigitTheyNeed) {
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(DecimalText(std::int64_t{-2}), "-2");
  EXPECT_EQ(RealText(0.1), "0.1");
  EXPECT_EQ(RealText(2.5f), "2.5");
  EXPECT_EQ(RealText(0.1f), "0.1");
  EXPECT_EQ(RealText(1234567.125), "1234567.125");  // six significant digits would say 1.23457e+06
  const double third = 1.0 / 3;
  EXPECT_EQ(std::stod(RealText(third)), third);
}

}  // namespace
}  // namespace tagstore
