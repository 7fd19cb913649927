/*
 * Checks the texts an item list shows for values, qualities and time stamps, mostly with tables
 * that pair an input with its exact text. Typed array elements pass through a helper that makes
 * the raw bytes an array value is built from. When the flag ahead of the input is false, the input
 * is ignored and each kind of text has its own fixed answer: "Unknown", "No Value" or "N/A".
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/opctext/quality_text.h"
#include "platform/opctext/timestamp_text.h"
#include "platform/opctext/value_text.h"

namespace opctext {
namespace {

// Lays the values end to end as an array value stores them, so int16_t 1 and 2 give the bytes 01
// 00 02 00. T must be a plain type that memcpy may copy.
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
  // Floating-point numbers show six significant digits without trailing zeros: 123456789 rounds to
  // 1.23457E+08. A float 0.1 widened to double is about 0.100000001, which six digits bring back
  // to 0.1. Integer cases sit at the edges of their types, where a wrong width or sign would
  // change the text.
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
  // Array text follows the bytes present: a bound of 4 over two bytes shows two elements. Rows
  // take the length of the second bound, so 2 x 3 gives two rows of three.
  for (const ValueCase& c : cases) {
    const ValueText text = ItemValueText(true, c.value);
    EXPECT_EQ(text.text, c.text) << c.name;
    // The flag stays false even for types that show as "Unknown"; it is not a general sign of
    // failure.
    EXPECT_FALSE(text.arrayDataMissing) << c.name;
  }
}

TEST(ValueText, ItemThatIsNotValidIsUnknown) {
  // The flag wins over the value, which would otherwise show as "5".
  EXPECT_EQ(ItemValueText(false, VariantValue::Long(5)).text, "Unknown");
  EXPECT_EQ(ItemValueText(false, VariantValue{}).text, "Unknown");
}

TEST(ValueText, ArrayWithoutDataShowsQuestionMarksAndAsksForTheLogLine) {
  // Setting the type by hand leaves out the bounds and bytes that VariantValue::Array takes, so
  // the value claims to be an array but has no elements to show.
  VariantValue value;
  value.type = vt::kLong | vt::kArray;  // no descriptor behind it
  const ValueText text = ItemValueText(true, value);
  EXPECT_EQ(text.text, "???");
  EXPECT_TRUE(text.arrayDataMissing);
}

TEST(QualityText, TableOfCodes) {
  // 0xC1 and 0xC3 differ from 0xC0 only in the two limit bits, which are masked off. 0x48 keeps
  // its value and 0xFFFF masks to 0xFC; neither is in the table, so both give "No Value".
  const struct {
    uint16_t quality;
    const char* text;
  } cases[] = {
      {0x00, "Bad"},
      {0x04, "Bad (Configuration Error)"},
      {0x08, "Bad (Not Connected)"},
      {0x0C, "Bad (Device Failure)"},
      {0x10, "Bad (Sensor Failure)"},
      {0x14, "Bad (Last Known Value)"},
      {0x18, "Bad (Communications Failed)"},
      {0x1C, "Bad (Out of Service)"},
      {0x40, "Uncertain"},
      {0x44, "Uncertain (Last Useable Value)"},
      {0x50, "Uncertain (Sensor Not Accurate)"},
      {0x54, "Uncertain (Engineering Units Exceeded)"},
      {0x58, "Uncertain (Sub-Normal)"},
      {0xC0, "Good"},
      {0xC1, "Good"},  // limit bits do not count
      {0xC3, "Good"},
      {0xD8, "Good (Local Override)"},
      {0x48, "No Value"},  // not in the table
      {0xFFFF, "No Value"},
  };
  for (const auto& c : cases) EXPECT_EQ(QualityText(true, c.quality), c.text) << c.quality;
  EXPECT_EQ(QualityText(false, 0xC0), "No Value");
}

TEST(QualityText, CodeDropsLimitBits) {
  EXPECT_EQ(QualityCode(true, 0xC1), 192);
  // 0x57 has both limit bits set; clearing them leaves 0x54.
  EXPECT_EQ(QualityCode(true, 0x57), 0x54);
  EXPECT_EQ(QualityCode(false, 0xC0), kQualityOutOfService);  // never "good" for a dead item
}

TEST(TimestampText, NotApplicableWithoutTimestamp) {
  // A usable time is passed in, so the flag alone must decide the result.
  EXPECT_EQ(TimestampText(false, 133'000'000'000'000'000ULL), "N/A");
}

TEST(TimestampText, TimeOfDayWithMilliseconds) {
  // File times count in steps of 100 nanoseconds, so a second has ten million and a millisecond
  // 10,000.
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kDay = 86'400 * kTicksPerSecond;
  // The whole days fall away and leave 13:45:07. The rest is 895,678 ticks, or 89.5678 ms, which
  // is cut to 089.
  const uint64_t at = 154'000 * kDay + (13 * 3600 + 45 * 60 + 7) * kTicksPerSecond +
                      89 * 10'000 + 5'678;  // sub-millisecond ticks are dropped
  EXPECT_EQ(TimestampText(true, at), "13:45:07:089");
  // An exact number of days reads as midnight, so no time-zone shift is applied.
  EXPECT_EQ(TimestampText(true, 154'000 * kDay), "00:00:00:000");
  // One tick before midnight: the time must be cut, as rounding up would spill into the next day.
  EXPECT_EQ(TimestampText(true, 154'001 * kDay - 1), "23:59:59:999");
}

}  // namespace
}  // namespace opctext
