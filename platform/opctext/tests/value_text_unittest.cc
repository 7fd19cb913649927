/*
 * Checks the text that ItemValueText gives for scalars, arrays and items without a usable value,
 * with no real VARIANT involved. The main test is a table: each row builds a VariantValue, and one
 * loop compares its text and expects arrayDataMissing to stay false. Array rows take raw element
 * bytes, mostly from LittleEndianBytes, so that bounds and data can be made to disagree. Two
 * further tests cover the valid flag and an array type with no array behind it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/opctext/value_text.h"

namespace opctext {
namespace {

// Lays the values out as array elements: int16_t {1, 2, 3} becomes 01 00 02 00 03 00. T has to be
// as wide as the array's element type, since ItemValueText cuts up the bytes by that type alone.
template <typename T>
std::vector<uint8_t> LittleEndianBytes(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes;
  for (T value : values) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof raw);  // the test hosts are little-endian
    for (uint8_t byte : raw) bytes.push_back(byte);
  }
  return bytes;
}

struct ValueCase {
  const char* name;
  VariantValue value;
  const char* text;
};

TEST(ValueText, ShowsEachTypeAsTheItemListDoes) {
  const ValueCase cases[] = {
      {"short", VariantValue::Short(-5), "-5"},
      {"long min", VariantValue::Long(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {"char is signed", VariantValue::Char(-1), "-1"},
      {"byte", VariantValue::Byte(255), "255"},
      {"word", VariantValue::Word(65535), "65535"},
      {"dword", VariantValue::DWord(4294967295u), "4294967295"},
      {"float half", VariantValue::Float(0.5f), "0.5"},
      {"float as double", VariantValue::Float(0.1f), "0.1"},
      {"double 1e20", VariantValue::Double(1e20), "1E+20"},
      {"double six digits", VariantValue::Double(123456789.0), "1.23457E+08"},
      {"double small", VariantValue::Double(0.00001), "1E-05"},
      {"double zero", VariantValue::Double(0.0), "0"},
      {"boolean -1", VariantValue::Boolean(true), "1"},
      {"boolean 0", VariantValue::Boolean(false), "0"},
      {"string", VariantValue::String("泵站 A"), "泵站 A"},
      {"empty string", VariantValue::String(""), ""},
      {"empty", VariantValue{}, "Unknown"},
      {"date", VariantValue::Real(vt::kDate, 45000.5), "Unknown"},
      {"currency", VariantValue::Integer(vt::kCurrency, 10000), "Unknown"},
      {"short array",
       VariantValue::Array(vt::kShort, {{3, 0}}, LittleEndianBytes<int16_t>({1, 2, 3})),
       "[ 1, 2, 3 ]"},
      {"2 x 2 long array",
       VariantValue::Array(vt::kLong, {{2, 0}, {2, 0}}, LittleEndianBytes<int32_t>({7, -8, 9, 10})),
       "[ 7, -8 ] [ 9, 10 ]"},
      {"2 x 3 float array: rows follow the second bound",
       VariantValue::Array(vt::kFloat, {{2, 0}, {3, 0}},
                           LittleEndianBytes<float>({1.5f, 2, 3, 4, 5, 6})),
       "[ 1.5, 2, 3 ] [ 4, 5, 6 ]"},
      {"byte array unsigned", VariantValue::Array(vt::kByte, {{2, 0}}, {0xFF, 0x01}), "[ 255, 1 ]"},
      {"char array signed", VariantValue::Array(vt::kChar, {{2, 0}}, {0xFF, 0x01}), "[ -1, 1 ]"},
      {"word array unsigned",
       VariantValue::Array(vt::kWord, {{1, 0}}, LittleEndianBytes<uint16_t>({65535})), "[ 65535 ]"},
      {"short array signed",
       VariantValue::Array(vt::kShort, {{1, 0}}, LittleEndianBytes<int16_t>({-1})), "[ -1 ]"},
      {"dword array unsigned",
       VariantValue::Array(vt::kDWord, {{1, 0}}, LittleEndianBytes<uint32_t>({4294967295u})),
       "[ 4294967295 ]"},
      {"double array",
       VariantValue::Array(vt::kDouble, {{2, 1}}, LittleEndianBytes<double>({1e20, -0.25})),
       "[ 1E+20, -0.25 ]"},
      {"empty array", VariantValue::Array(vt::kLong, {{0, 0}}, {}), "[  ]"},
      {"bounds claim more than the data", VariantValue::Array(vt::kByte, {{4, 0}}, {1, 2}),
       "[ 1, 2 ]"},
      {"array of strings", VariantValue::Array(vt::kString, {{1, 0}}, {}), "Unknown"},
  };
  // An empty array, bounds that exceed the data and an unsupported element type must all leave
  // arrayDataMissing false; the flag is kept for an array type with nothing behind it.
  for (const ValueCase& c : cases) {
    const ValueText text = ItemValueText(true, c.value);
    EXPECT_EQ(text.text, c.text) << c.name;
    EXPECT_FALSE(text.arrayDataMissing) << c.name;
  }
}

// The flag wins over the value: a readable Long of 5 still shows as Unknown.
TEST(ValueText, ItemThatIsNotValidIsUnknown) {
  EXPECT_EQ(ItemValueText(false, VariantValue::Long(5)).text, "Unknown");
  EXPECT_EQ(ItemValueText(false, VariantValue{}).text, "Unknown");
}

// The element type has to be one with a known size here, because an array of strings would end as
// Unknown before the missing data is noticed.
TEST(ValueText, ArrayWithoutDataShowsQuestionMarksAndAsksForTheLogLine) {
  VariantValue value;
  value.type = vt::kLong | vt::kArray;  // no descriptor behind it
  const ValueText text = ItemValueText(true, value);
  EXPECT_EQ(text.text, "???");
  EXPECT_TRUE(text.arrayDataMissing);
}

}  // namespace
}  // namespace opctext
