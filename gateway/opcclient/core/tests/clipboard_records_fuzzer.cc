// Feeds arbitrary bytes to the three clipboard readers; what one accepts must write back and read
// again to the same record.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gateway/opcclient/core/clipboard_records.h"

using namespace opcclient::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto server = ReadServerClip(bytes)) {
    const std::vector<uint8_t> written = WriteServerClip(*server);
    const auto again = ReadServerClip(written);
    if (!again || WriteServerClip(*again) != written) std::abort();
  }
  if (auto group = ReadGroupClip(bytes)) {
    const std::vector<uint8_t> written = WriteGroupClip(*group);
    const auto again = ReadGroupClip(written);
    if (!again || WriteGroupClip(*again) != written) std::abort();
  }
  if (auto items = ReadItemsClip(bytes)) {
    const std::vector<uint8_t> written = WriteItemsClip(*items);
    const auto again = ReadItemsClip(written);
    if (!again || WriteItemsClip(*again) != written) std::abort();
  }
  return 0;
}
