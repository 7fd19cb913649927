/*
 * Turns a FILETIME count into calendar fields and from there into two texts. SplitFileTime works
 * with integers alone and applies no time zone, so callers pass a count that is already in the
 * zone they want shown. TimestampText uses just the time of day, FormatTimestamp the whole date.
 */
#include "platform/opctext/timestamp_text.h"

#include <cstdio>

namespace opctext {
namespace {

constexpr uint64_t kTicksPerMillisecond = 10'000;
constexpr uint64_t kMillisecondsPerDay = 86'400'000;
// 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysBefore1970 = 134'774;

}  // namespace

CalendarTime SplitFileTime(uint64_t fileTime) {
  const uint64_t totalMs = fileTime / kTicksPerMillisecond;
  const uint64_t ms = totalMs % kMillisecondsPerDay;
  CalendarTime t;
  t.hour = static_cast<unsigned>(ms / 3'600'000);
  t.minute = static_cast<unsigned>(ms / 60'000 % 60);
  t.second = static_cast<unsigned>(ms / 1000 % 60);
  t.millisecond = static_cast<unsigned>(ms % 1000);
  // Days since 1970 to a civil date, in eras of 400 years that start on 1 March (the leap day
  // is then the last day of its year).
  const int64_t days = static_cast<int64_t>(totalMs / kMillisecondsPerDay) - kDaysBefore1970 + 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t dayOfEra = days - era * 146'097;
  // Worked for 2024-02-29: days is 739,250, so era is 5 and dayOfEra 8,765; this gives (8,765 - 6)
  // / 365 = 23, and dayOfYear is 365, the leap day. monthFromMarch is then 11, which ends as month
  // 2, day 29.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  t.day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  t.month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February close the year that began the March before, so they need one more: 2023
  // becomes 2024 in the example.
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

std::string TimestampText(bool hasTimestamp, uint64_t localFileTime) {
  if (!hasTimestamp) return "N/A";
  const CalendarTime t = SplitFileTime(localFileTime);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%03u", t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::string FormatTimestamp(uint64_t utcFileTime) {
  if (utcFileTime == 0) return "-";
  if (utcFileTime >> 63) return "(bad time)";
  const CalendarTime t = SplitFileTime(utcFileTime);
  // Years can have five digits; %04lld sets only the least width.
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond);
  return text;
}

}  // namespace opctext
