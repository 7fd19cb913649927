// Strings in the archive form of the project file: a length prefix and the bytes, no terminator.
//   length below 255:        one byte
//   255 up to 65533:         0xFF, then the length as u16
//   65534 and more:          0xFF, 0xFFFF, then the length as u32
// A reader also accepts 0xFF 0xFFFE first: then a prefix of the same kind counts UTF-16
// characters (two bytes each), which arrive here as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "gateway/opcclient/core/byte_reader.h"
#include "gateway/opcclient/core/byte_writer.h"

namespace opcclient::core {

void WriteArchiveString(ByteWriter& writer, std::string_view text);

// False when the bytes end before the prefix or the string does; nothing is allocated for a
// length that the remaining bytes cannot hold.
bool ReadArchiveString(ByteReader& reader, std::string& text);

}  // namespace opcclient::core
