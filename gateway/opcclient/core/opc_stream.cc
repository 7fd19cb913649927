/*
 * Decodes the byte streams of OPC 1.0 data changes and finished writes. ReadDataStream walks a
 * table of fixed-size item headers, and each header gives the offset of a VARIANT that ReadValue
 * decodes as a scalar, a string or an array. One reader serves headers and values alike, so its
 * position is set again for each item. An unreadable value costs only that item, while a stream
 * too short for its group header gives nothing.
 */
#include "gateway/opcclient/core/opc_stream.h"

#include <cstring>

#include "gateway/opcclient/core/byte_reader.h"
#include "gateway/opcclient/core/utf16_text.h"

namespace opcclient::core {
using opctext::ArrayBound;
using opctext::VariantValue;
namespace vt = opctext::vt;

namespace {

constexpr size_t kGroupHeaderSize = 20;
constexpr size_t kWriteHeaderSize = 16;
constexpr size_t kWriteItemSize = 8;
constexpr size_t kVariantSize = 16;

size_t ItemHeaderSize(DataStreamFormat format) {
  // Handle and offset take 4 bytes each, quality and a reserved word 2 each, which makes 12; the
  // timestamp adds 8.
  return format == DataStreamFormat::kDataTime ? 20 : 12;
}

// The scalar kept in the 8 data bytes of the VARIANT.
VariantValue ScalarValue(uint16_t type, const uint8_t* data) {
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(data[i]) << (8 * i);
  // The cast to the type's own width drops the unused upper bytes and sets the sign: a low byte of
  // 0xFF is -1 as kChar and 255 as kByte.
  switch (type) {
    case vt::kChar: return VariantValue::Integer(type, static_cast<int8_t>(raw));
    case vt::kByte: return VariantValue::Integer(type, static_cast<uint8_t>(raw));
    case vt::kShort:
    case vt::kBoolean: return VariantValue::Integer(type, static_cast<int16_t>(raw));
    case vt::kWord: return VariantValue::Integer(type, static_cast<uint16_t>(raw));
    case vt::kLong:
    case vt::kInt:
    case vt::kError: return VariantValue::Integer(type, static_cast<int32_t>(raw));
    case vt::kDWord:
    case vt::kUInt: return VariantValue::Integer(type, static_cast<uint32_t>(raw));
    case vt::kCurrency:
    case vt::kLongLong:
    case vt::kULongLong: return VariantValue::Integer(type, static_cast<int64_t>(raw));
    case vt::kFloat: {
      float value;
      const uint32_t bits = static_cast<uint32_t>(raw);
      std::memcpy(&value, &bits, sizeof value);
      return VariantValue::Real(type, value);
    }
    case vt::kDouble:
    case vt::kDate: {
      double value;
      std::memcpy(&value, &raw, sizeof value);
      return VariantValue::Real(type, value);
    }
    default: return VariantValue::Integer(type, 0);  // empty, null
  }
}

// `count` leaves out the terminator: 3 characters read (3 + 1) * 2 = 8 bytes and convert the first
// 6. The 64-bit sum keeps the largest count from wrapping to 0.
bool ReadStringValue(ByteReader& in, VariantValue& value) {
  uint32_t count;
  if (!in.ReadU32(count)) return false;
  value = VariantValue::String({});
  if (count == 0) return true;
  // The characters and their terminator.
  std::span<const uint8_t> characters;
  if (!in.ReadBytes((static_cast<uint64_t>(count) + 1) * 2, characters)) return false;
  value.text = Utf16LeToUtf8(characters.first(static_cast<size_t>(count) * 2));
  return true;
}

bool ReadArrayValue(ByteReader& in, uint16_t type, VariantValue& value) {
  const uint16_t baseType = type & vt::kTypeMask;
  const size_t elementSize = opctext::ArrayElementSize(baseType);
  if (elementSize == 0) return false;
  // `features`, `locks` and `dataPointer` are read only to step over them; the elements follow the
  // bounds directly.
  uint16_t dimensions, features;
  uint32_t descriptorElementSize, locks, dataPointer;
  ArrayBound first;
  if (!in.ReadU16(dimensions) || !in.ReadU16(features) || !in.ReadU32(descriptorElementSize) ||
      !in.ReadU32(locks) || !in.ReadU32(dataPointer) || !in.ReadU32(first.elementCount) ||
      !in.ReadI32(first.lowerBound))
    return false;
  // The gateway's arrays have one or two dimensions, and the element data must be laid out in
  // the size of the declared type or it would be read as something else.
  if ((dimensions != 1 && dimensions != 2) || descriptorElementSize != elementSize) return false;
  std::vector<ArrayBound> bounds{first};
  if (dimensions == 2) {
    ArrayBound second;
    if (!in.ReadU32(second.elementCount) || !in.ReadI32(second.lowerBound)) return false;
    bounds.push_back(second);
  }
  uint64_t count = bounds[0].elementCount;
  if (dimensions == 2) count *= bounds[1].elementCount;  // two 32-bit counts fit in 64 bits
  std::span<const uint8_t> data;
  // A 3 by 4 array of 4-byte elements needs 48 bytes. Has comes first because the plain
  // multiplication after it could wrap for huge counts.
  if (!in.Has(count, elementSize) || !in.ReadBytes(count * elementSize, data)) return false;
  value = VariantValue::Array(baseType, std::move(bounds),
                              std::vector<uint8_t>(data.begin(), data.end()));
  return true;
}

bool ReadValue(ByteReader& in, uint32_t offset, VariantValue& value) {
  std::span<const uint8_t> variant;
  // The offset counts from the start of the stream. The reader then stands just behind the
  // VARIANT, where string and array data must follow.
  if (!in.Seek(offset) || !in.ReadBytes(kVariantSize, variant)) return false;
  const uint16_t type = static_cast<uint16_t>(variant[0] | (variant[1] << 8));
  if (type == vt::kString) return ReadStringValue(in, value);
  if ((type & ~(vt::kArray | vt::kTypeMask)) == 0 && (type & vt::kArray))
    return ReadArrayValue(in, type, value);
  if (!opctext::IsPlainScalarType(type)) return false;
  // A VARIANT keeps its value 8 bytes in, after the type and three reserved words.
  value = ScalarValue(type, variant.data() + 8);
  return true;
}

}  // namespace

std::optional<DataStream> ReadDataStream(std::span<const uint8_t> bytes, DataStreamFormat format) {
  ByteReader in(bytes);
  DataStream stream;
  DataStreamHeader& h = stream.header;
  if (!in.ReadU32(h.totalSize) || !in.ReadU32(h.itemCount) || !in.ReadU32(h.clientGroupHandle) ||
      !in.ReadU32(h.transactionId) || !in.ReadI32(h.status))
    return std::nullopt;
  const size_t headerSize = ItemHeaderSize(format);
  for (uint32_t i = 0; i < h.itemCount; ++i) {
    // With timestamps, the header for `i` = 2 starts at 20 + 2 * 20 = 60.
    const uint64_t at = kGroupHeaderSize + static_cast<uint64_t>(i) * headerSize;
    if (at + headerSize > bytes.size()) {
      // This and every later header lie past the end: do not walk a claimed count of billions.
      stream.skippedItems += h.itemCount - i;
      break;
    }
    StreamItemValue item;
    uint32_t valueOffset;
    uint16_t reserved;
    // The check above has shown that the whole header is there, so these reads cannot fail and
    // their results are not tested.
    in.Seek(static_cast<size_t>(at));
    in.ReadU32(item.clientHandle);
    in.ReadU32(valueOffset);
    in.ReadU16(item.quality);
    in.ReadU16(reserved);
    if (format == DataStreamFormat::kDataTime) {
      in.ReadU64(item.timestamp);
      item.hasTimestamp = true;
    }
    if (!ReadValue(in, valueOffset, item.value)) {
      // Each claimed item ends up either in `items` or in this count.
      ++stream.skippedItems;
      continue;
    }
    stream.items.push_back(std::move(item));
  }
  return stream;
}

std::optional<WriteCompleteStream> ReadWriteCompleteStream(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  WriteCompleteStream stream;
  if (!in.ReadU32(stream.itemCount) || !in.ReadU32(stream.clientGroupHandle) ||
      !in.ReadU32(stream.transactionId) || !in.ReadI32(stream.status))
    return std::nullopt;
  for (uint32_t i = 0; i < stream.itemCount; ++i) {
    StreamWriteResult item;
    // The first entry past the end stops the loop, so a claimed count of billions costs nothing,
    // and `items` may hold fewer than `itemCount`.
    if (!in.Seek(kWriteHeaderSize + static_cast<size_t>(i) * kWriteItemSize) ||
        !in.ReadU32(item.clientHandle) || !in.ReadI32(item.error))
      break;
    stream.items.push_back(item);
  }
  return stream;
}

}  // namespace opcclient::core
