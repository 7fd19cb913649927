// Time stamp of an item's last update as the item list shows it.
#pragma once

#include <cstdint>
#include <string>

namespace opcclient::core {

// "N/A" when the last update carried no time stamp; otherwise "hh:mm:ss:mmm" of `localFileTime`,
// a FILETIME (100 ns ticks since 1601-01-01) already converted to local time by the caller.
std::string TimestampText(bool hasTimestamp, uint64_t localFileTime);

}  // namespace opcclient::core
