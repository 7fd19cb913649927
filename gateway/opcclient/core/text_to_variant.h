// Turning a value that arrives as text (the data centre's remote write) into a value of an item's
// type. The Windows layer only wraps the result into a VARIANT.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/opctext/variant_value.h"

namespace opcclient::core {

// Reads `text` the way the C library's atol and atof do: leading blanks are skipped, trailing
// garbage is ignored, no number at all reads as 0.
//   short, word:  the 32-bit integer kept in 16 bits;   char, byte: kept in 8 bits;
//   long:         the integer, limited to the 32-bit signed range like atol;
//   dword:        the integer kept in 32 bits; texts up to 4294967295 keep their value;
//   float:        the real as float (beyond the float range: infinity);   double: the real;
//   boolean:      true when the lowest byte of the integer is not 0 ("256" is false);
//   string:       the text itself.
// Every other type, arrays included, gives no value: the caller logs 16028 and writes nothing.
std::optional<opctext::VariantValue> TextToVariant(std::string_view text, uint16_t type);

}  // namespace opcclient::core
