// Both forms of a time stamp: the gateway's time of day and the tools' UTC date and time.
#include <gtest/gtest.h>

#include "platform/opctext/timestamp_text.h"

namespace opctext {
namespace {

TEST(TimestampText, NotApplicableWithoutTimestamp) {
  EXPECT_EQ(TimestampText(false, 133'000'000'000'000'000ULL), "N/A");
}

TEST(TimestampText, TimeOfDayWithMilliseconds) {
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  constexpr uint64_t kDay = 86'400 * kTicksPerSecond;
  const uint64_t at = 154'000 * kDay + (13 * 3600 + 45 * 60 + 7) * kTicksPerSecond +
                      89 * 10'000 + 5'678;  // sub-millisecond ticks are dropped
  EXPECT_EQ(TimestampText(true, at), "13:45:07:089");
  EXPECT_EQ(TimestampText(true, 154'000 * kDay), "00:00:00:000");
  EXPECT_EQ(TimestampText(true, 154'001 * kDay - 1), "23:59:59:999");
}

TEST(TimestampText, DiagnosticUtcForm) {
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
