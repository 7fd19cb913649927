// Feeds arbitrary bytes to the OPC 1.0 stream reader in all three formats and shows every value
// that comes out as the item list would.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gateway/opcclient/core/opc_stream.h"
#include "platform/opctext/value_text.h"

using namespace opcclient::core;
using namespace opctext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (DataStreamFormat format : {DataStreamFormat::kData, DataStreamFormat::kDataTime}) {
    const auto stream = ReadDataStream(bytes, format);
    if (!stream) continue;
    if (stream->items.size() + stream->skippedItems != stream->header.itemCount) std::abort();
    for (const StreamItemValue& item : stream->items) {
      if (item.value.IsArray() &&
          item.value.elements.size() !=
              item.value.ArrayElementCount() * ArrayElementSize(item.value.BaseType()))
        std::abort();
      (void)ItemValueText(true, item.value);
    }
  }
  if (const auto written = ReadWriteCompleteStream(bytes)) {
    if (written->items.size() > written->itemCount) std::abort();
  }
  return 0;
}
