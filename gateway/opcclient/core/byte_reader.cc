/*
 * Keeps one position in a borrowed span; a read moves it only after Has has confirmed the bytes.
 * The number reads all end in ReadLittleEndian, the signed and floating ones by way of the
 * unsigned read of the same size.
 */
#include "gateway/opcclient/core/byte_reader.h"

#include <cstring>

namespace opcclient::core {

bool ByteReader::Has(uint64_t count, uint64_t unitSize) const {
  // Dividing first keeps the product below from wrapping: 2^62 units of 8 bytes would otherwise
  // come out as 0 and pass.
  if (unitSize != 0 && count > UINT64_MAX / unitSize) return false;
  return count * unitSize <= Remaining();
}

bool ByteReader::Seek(size_t offset) {
  // The offset just past the last byte is allowed and leaves nothing to read.
  if (offset > bytes_.size()) return false;
  position_ = offset;
  return true;
}

bool ByteReader::Skip(size_t count) {
  if (!Has(count)) return false;
  position_ += count;
  return true;
}

// Does no check of its own: each caller must have called Has for `size` first, and `size` is at
// most 8. The bytes 0x34 0x12 give 0x1234.
uint64_t ByteReader::ReadLittleEndian(size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes_[position_ + i]) << (8 * i);
  position_ += size;
  return value;
}

bool ByteReader::ReadU8(uint8_t& value) {
  if (!Has(1)) return false;
  value = static_cast<uint8_t>(ReadLittleEndian(1));
  return true;
}

bool ByteReader::ReadU16(uint16_t& value) {
  if (!Has(2)) return false;
  value = static_cast<uint16_t>(ReadLittleEndian(2));
  return true;
}

bool ByteReader::ReadI16(int16_t& value) {
  uint16_t raw;
  if (!ReadU16(raw)) return false;
  value = static_cast<int16_t>(raw);
  return true;
}

bool ByteReader::ReadU32(uint32_t& value) {
  if (!Has(4)) return false;
  value = static_cast<uint32_t>(ReadLittleEndian(4));
  return true;
}

bool ByteReader::ReadI32(int32_t& value) {
  uint32_t raw;
  if (!ReadU32(raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool ByteReader::ReadU64(uint64_t& value) {
  if (!Has(8)) return false;
  value = ReadLittleEndian(8);
  return true;
}

bool ByteReader::ReadF32(float& value) {
  uint32_t raw;
  if (!ReadU32(raw)) return false;
  std::memcpy(&value, &raw, sizeof value);
  return true;
}

bool ByteReader::ReadF64(double& value) {
  uint64_t raw;
  if (!ReadU64(raw)) return false;
  std::memcpy(&value, &raw, sizeof value);
  return true;
}

bool ByteReader::ReadBytes(uint64_t count, std::span<const uint8_t>& bytes) {
  if (!Has(count)) return false;
  // The view shares the caller's bytes, so it must not outlive them.
  bytes = bytes_.subspan(position_, static_cast<size_t>(count));
  position_ += static_cast<size_t>(count);
  return true;
}

}  // namespace opcclient::core
