/*
 * Writes and reads length-prefixed strings, where the first byte or word either is the length or
 * announces a longer form. The writer never emits the UTF-16 marker; the reader takes both kinds.
 * A failed read leaves `text` alone, but the reader may already have moved past part of the
 * prefix.
 */
#include "gateway/opcclient/core/archive_string.h"

#include <span>

#include "gateway/opcclient/core/utf16_text.h"

namespace opcclient::core {
namespace {

constexpr uint16_t kUtf16Marker = 0xFFFE;

// The length part of a prefix, after any UTF-16 marker.
bool ReadLength(ByteReader& reader, uint8_t first, uint64_t& length) {
  if (first < 0xFF) {
    length = first;
    return true;
  }
  uint16_t word;
  if (!reader.ReadU16(word)) return false;
  // After the marker, 0xFFFE is an ordinary length, 65534, so only 0xFFFF leads on to the 32-bit
  // form.
  if (word < 0xFFFF) {
    length = word;
    return true;
  }
  uint32_t dword;
  if (!reader.ReadU32(dword)) return false;
  length = dword;
  return true;
}

}  // namespace

void WriteArchiveString(ByteWriter& writer, std::string_view text) {
  const uint64_t length = text.size();
  if (length < 0xFF) {
    writer.WriteU8(static_cast<uint8_t>(length));
  } else if (length < 0xFFFE) {
    writer.WriteU8(0xFF);
    writer.WriteU16(static_cast<uint16_t>(length));
  } else {
    // 0xFFFE would read as the UTF-16 marker, so from 65534 on the length takes 32 bits.
    writer.WriteU8(0xFF);
    writer.WriteU16(0xFFFF);
    writer.WriteU32(static_cast<uint32_t>(length));
  }
  writer.WriteBytes(text);
}

bool ReadArchiveString(ByteReader& reader, std::string& text) {
  uint8_t first;
  if (!reader.ReadU8(first)) return false;
  bool wide = false;
  uint64_t length = first;
  if (first == 0xFF) {
    uint16_t word;
    if (!reader.ReadU16(word)) return false;
    if (word == kUtf16Marker) {
      wide = true;
      if (!reader.ReadU8(first)) return false;
      if (!ReadLength(reader, first, length)) return false;
    } else if (word < 0xFFFF) {
      length = word;
    } else {
      uint32_t dword;
      if (!reader.ReadU32(dword)) return false;
      length = dword;
    }
  }
  std::span<const uint8_t> bytes;
  // The length is at most 32 bits wide, so doubling it in 64 bits cannot overflow: 3 characters
  // ask for 6 bytes.
  if (!reader.ReadBytes(wide ? length * 2 : length, bytes)) return false;
  if (wide) {
    text = Utf16LeToUtf8(bytes);
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  return true;
}

}  // namespace opcclient::core
