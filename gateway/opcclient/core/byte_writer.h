// Little-endian writing of the gateway's byte formats (project file, clipboard records).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace opcclient::core {

// Appends to one growing buffer, lowest byte first whatever the machine's own order, with no
// padding or alignment between values.
class ByteWriter {
 public:
  void WriteU8(uint8_t value) { bytes_.push_back(value); }
  void WriteU16(uint16_t value) { WriteLittleEndian(value, 2); }
  void WriteU32(uint32_t value) { WriteLittleEndian(value, 4); }
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteU64(uint64_t value) { WriteLittleEndian(value, 8); }
  void WriteF32(float value);
  void WriteF64(double value);
  void WriteBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void WriteBytes(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Moves the buffer out without copying it and leaves the writer empty, so call this once the
  // record is complete.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void WriteLittleEndian(uint64_t value, int size) {
    // Shifting by 8 more bits each step sends 0x1234 out as 0x34, 0x12.
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace opcclient::core
