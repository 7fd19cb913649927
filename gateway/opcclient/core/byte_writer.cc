/*
 * Writes a float or double by copying its bits into an unsigned integer of the same size.
 */
#include "gateway/opcclient/core/byte_writer.h"

#include <cstring>

namespace opcclient::core {

void ByteWriter::WriteF32(float value) {
  uint32_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  WriteU32(raw);
}

void ByteWriter::WriteF64(double value) {
  uint64_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  WriteU64(raw);
}

}  // namespace opcclient::core
