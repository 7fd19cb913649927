// Test helper: OPC DA 1.0 stream bytes built by hand (group header, item headers, then the values
// one after the other), for the stream reader's tests and for test groups that serve streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/opcclient/core/tests/byte_builder.h"

namespace opcclient::core::testing {

// A 16-byte VARIANT: type, three reserved words, 8 data bytes (`data` padded with zeros).
inline Bytes VariantBytes(uint16_t type, Bytes data = {}) {
  data.resize(8, 0);
  return Cat({U16(type), Bytes(6, 0), data});
}

// A string value: the VARIANT, the character count and the characters with their terminator.
inline Bytes StringValueBytes(std::u16string_view text) {
  if (text.empty()) return Cat({VariantBytes(8), U32(0)});
  return Cat({VariantBytes(8), U32(uint32_t(text.size())), Utf16(text), Bytes{0, 0}});
}

struct Bound {
  uint32_t elementCount;
  int32_t lowerBound;
};

// An array value: the VARIANT, the 24-byte descriptor with the first bound, any further bound,
// then the element data. `dimensions` may differ from bounds.size() to build damaged descriptors.
inline Bytes ArrayValueBytes(uint16_t baseType, uint32_t elementSize, uint16_t dimensions,
                             const std::vector<Bound>& bounds, const Bytes& elements) {
  Bytes bytes = Cat({VariantBytes(uint16_t(baseType | 0x2000)), U16(dimensions), U16(0x0080),
                     U32(elementSize), U32(0), U32(0xDEADBEEF)});
  for (const Bound& bound : bounds)
    bytes = Cat({bytes, U32(bound.elementCount), U32(uint32_t(bound.lowerBound))});
  return Cat({bytes, elements});
}

struct StreamItemBytes {
  uint32_t clientHandle;
  uint16_t quality;
  uint64_t timestamp;  // written only with time stamps
  Bytes value;
  // When set, the header points here instead of at the value (damaged streams).
  std::optional<uint32_t> valueOffset = {};
};

inline Bytes DataStreamBytes(bool withTime, uint32_t groupHandle, uint32_t transactionId,
                             int32_t status, const std::vector<StreamItemBytes>& items) {
  const size_t headerSize = withTime ? 20 : 12;
  size_t valueAt = 20 + headerSize * items.size();
  Bytes headers, values;
  for (const StreamItemBytes& item : items) {
    const uint32_t offset = item.valueOffset ? *item.valueOffset : uint32_t(valueAt);
    headers = Cat({headers, U32(item.clientHandle), U32(offset), U16(item.quality), U16(0)});
    if (withTime) headers = Cat({headers, U64(item.timestamp)});
    values = Cat({values, item.value});
    valueAt += item.value.size();
  }
  const uint32_t total = uint32_t(20 + headers.size() + values.size());
  return Cat({U32(total), U32(uint32_t(items.size())), U32(groupHandle), U32(transactionId),
              U32(uint32_t(status)), headers, values});
}

}  // namespace opcclient::core::testing
