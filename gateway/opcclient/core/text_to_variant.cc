#include "gateway/opcclient/core/text_to_variant.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace opcclient::core {
using opctext::VariantValue;
namespace vt = opctext::vt;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atol without its undefined behaviour on overflow: the magnitude saturates at 64 bits.
int64_t ReadInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  const int64_t value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

// The 32-bit `long` of the Windows C library: atol saturates there.
int32_t ReadLong(std::string_view text) {
  const int64_t value = ReadInteger(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

double ReadReal(std::string_view text) {
  // strtod needs a terminated string; the numeric locale of the process stays "C".
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

std::optional<VariantValue> TextToVariant(std::string_view text, uint16_t type) {
  switch (type) {
    case vt::kShort:
      return VariantValue::Short(static_cast<int16_t>(ReadLong(text)));
    case vt::kWord:
      return VariantValue::Word(static_cast<uint16_t>(ReadLong(text)));
    case vt::kLong:
      return VariantValue::Long(ReadLong(text));
    case vt::kDWord: {
      // A dword takes values above the signed range, which atol would cut to 2147483647.
      int64_t value = ReadInteger(text);
      if (value > std::numeric_limits<uint32_t>::max()) value = std::numeric_limits<uint32_t>::max();
      if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
      return VariantValue::DWord(static_cast<uint32_t>(value));
    }
    case vt::kFloat: {
      const double value = ReadReal(text);
      // Converting an out-of-range double to float is undefined; the hardware would give infinity.
      if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return VariantValue::Float(value > 0 ? std::numeric_limits<float>::infinity()
                                             : -std::numeric_limits<float>::infinity());
      return VariantValue::Float(static_cast<float>(value));
    }
    case vt::kDouble:
      return VariantValue::Double(ReadReal(text));
    case vt::kString:
      return VariantValue::String(std::string(text));
    case vt::kBoolean:
      return VariantValue::Boolean((ReadLong(text) & 0xFF) != 0);
    case vt::kChar:
      return VariantValue::Char(static_cast<int8_t>(ReadLong(text)));
    case vt::kByte:
      return VariantValue::Byte(static_cast<uint8_t>(ReadLong(text)));
    default:
      return std::nullopt;
  }
}

}  // namespace opcclient::core
