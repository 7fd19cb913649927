#include "gateway/opcclient/core/timestamp_text.h"

#include <cstdio>

namespace opcclient::core {

std::string TimestampText(bool hasTimestamp, uint64_t localFileTime) {
  if (!hasTimestamp) return "N/A";
  // 1601-01-01 starts at midnight, so the time of day is the remainder of whole days.
  constexpr uint64_t kTicksPerMillisecond = 10'000;
  constexpr uint64_t kMillisecondsPerDay = 86'400'000;
  const uint64_t ms = (localFileTime / kTicksPerMillisecond) % kMillisecondsPerDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%03u", static_cast<unsigned>(ms / 3'600'000),
                static_cast<unsigned>(ms / 60'000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                static_cast<unsigned>(ms % 1000));
  return text;
}

}  // namespace opcclient::core
