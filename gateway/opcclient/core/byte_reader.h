// Bounds-checked little-endian reading from bytes that came from outside (project files,
// clipboard data, OPC 1.0 streams). Every read checks the bytes that are there first; a failed
// read changes nothing and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace opcclient::core {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_.size() - position_; }
  size_t Size() const { return bytes_.size(); }
  // Whether `count` units of `unitSize` bytes are still there (64-bit, so no product overflows).
  bool Has(uint64_t count, uint64_t unitSize = 1) const;

  // Moves to an absolute offset; false (and no move) past the end.
  bool Seek(size_t offset);
  bool Skip(size_t count);

  bool ReadU8(uint8_t& value);
  bool ReadU16(uint16_t& value);
  bool ReadI16(int16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);
  bool ReadU64(uint64_t& value);
  bool ReadF32(float& value);
  bool ReadF64(double& value);
  // A view of the next `count` bytes.
  bool ReadBytes(uint64_t count, std::span<const uint8_t>& bytes);

 private:
  uint64_t ReadLittleEndian(size_t size);

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace opcclient::core
