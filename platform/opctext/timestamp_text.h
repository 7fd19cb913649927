// Time stamps as text. A time stamp is a FILETIME count: 100 ns ticks since 1601-01-01 00:00.
#pragma once

#include <cstdint>
#include <string>

namespace opctext {

// A FILETIME count split into the fields of the (proleptic Gregorian) calendar.
struct CalendarTime {
  int64_t year = 1601;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;  // the ticks below a millisecond are dropped
};
CalendarTime SplitFileTime(uint64_t fileTime);

// The time stamp of an item's last update as the gateway's item list shows it: "N/A" when the last
// update carried no time stamp; otherwise "hh:mm:ss:mmm" of `localFileTime`, a FILETIME already
// converted to local time by the caller.
std::string TimestampText(bool hasTimestamp, uint64_t localFileTime);

// The diagnostic form of a UTC FILETIME: "2024-05-01T12:34:56.789Z"; "-" for a zero time, which
// OPC uses for "none"; "(bad time)" beyond the range Windows converts (the top bit set).
std::string FormatTimestamp(uint64_t utcFileTime);

}  // namespace opctext
