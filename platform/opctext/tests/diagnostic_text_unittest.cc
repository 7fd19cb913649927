// The diagnostic texts of qualities and time stamps.
#include <gtest/gtest.h>

#include "platform/opctext/quality_text.h"
#include "platform/opctext/timestamp_text.h"

namespace opctext {
namespace {

TEST(DiagnosticText, QualityWithCodeStatusAndLimit) {
  const struct {
    uint16_t quality;
    const char* text;
  } cases[] = {
      {0xC0, "0xC0(good)"},
      {0x08, "0x08(bad: not connected)"},
      {0x18, "0x18(bad: communication failure)"},
      {0x44, "0x44(uncertain: last usable value)"},
      {0x41, "0x41(uncertain, low limit)"},
      {0xDA, "0xDA(good: local override, high limit)"},
      {0x1F, "0x1F(bad: out of service, constant)"},
      {0x48, "0x48(uncertain)"},  // a substatus outside the table: the quality bits alone
      {0x80, "0x80(invalid)"},
      {0x1234, "0x1234(bad)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatQuality(c.quality), c.text) << c.quality;
}

TEST(DiagnosticText, UtcTimestamp) {
  constexpr uint64_t kTicksPerMillisecond = 10'000;
  const struct {
    uint64_t fileTime;
    const char* text;
  } cases[] = {
      {133'590'404'967'890'000ULL, "2024-05-01T12:34:56.789Z"},
      {133'590'404'967'890'000ULL + 9'999, "2024-05-01T12:34:56.789Z"},  // below a millisecond
      {133'536'384'000'000'000ULL, "2024-02-29T00:00:00.000Z"},
      {125'963'388'000'000'000ULL, "2000-02-29T23:00:00.000Z"},  // a leap year, divisible by 400
      {94'405'824'000'000'000ULL, "1900-03-01T00:00:00.000Z"},    // a century year, not a leap year
      {116'444'736'000'000'000ULL - kTicksPerMillisecond, "1969-12-31T23:59:59.999Z"},
      {1, "1601-01-01T00:00:00.000Z"},
      {0x7FFF'FFFF'FFFF'FFFFULL, "30828-09-14T02:48:05.477Z"},
      {0, "-"},
      {0x8000'0000'0000'0000ULL, "(bad time)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.fileTime), c.text) << c.fileTime;
}

}  // namespace
}  // namespace opctext
