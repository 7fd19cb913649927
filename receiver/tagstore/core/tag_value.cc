/*
 * Reads a received value text as the type its tag declares, and gives the display and decimal
 * texts for types, qualities and numbers. ConvertValueText chooses by type: integers and booleans
 * share one scan into 64 unsigned bits, which each case then narrows; the two real types share a
 * from_chars scan; strings are copied. An empty optional from a scan is passed on to the caller as
 * the refusal. The functions keep no state between calls.
 */
#include "receiver/tagstore/core/tag_value.h"

#include <charconv>
#include <cstdlib>

namespace tagstore {

namespace {

// Comparing directly avoids std::isspace, which depends on the locale and is undefined for a
// negative char, as a UTF-8 byte can be.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The integer at the start of the text, as atoi reads it, kept modulo 2^64 (so every width's low
// bits are right, and _atoi64's full range reads back exactly).
std::optional<std::uint64_t> LeadingInteger(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Unsigned overflow wraps by definition; a signed accumulator would be undefined here.
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // Negates in two's complement: "-1" gives ~1 + 1, all 64 bits set, which every signed width
  // reads as -1.
  return negative ? ~value + 1 : value;
}

std::optional<double> LeadingReal(std::string_view text) {
  text = SkipSpace(text);
  // from_chars takes a leading minus but refuses a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range number still moves end past its digits, so this catches only a text without a
  // number.
  if (end == text.data()) return std::nullopt;
  // Out of range: atof gives the infinity or zero of the right sign; from_chars leaves `value`.
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(text.data(), end).c_str(), nullptr);
  return value;
}

}  // namespace

std::optional<TagValue> ConvertValueText(std::string_view text, int dataType) {
  TagValue value;
  value.type = static_cast<std::uint16_t>(dataType);
  switch (dataType) {
    case vt::kI1: case vt::kI2: case vt::kI4: case vt::kI8:
    case vt::kUi1: case vt::kUi2: case vt::kUi4: case vt::kUi8:
    case vt::kBool: {
      const auto bits = LeadingInteger(text);
      if (!bits) return std::nullopt;
      switch (dataType) {
        // Narrowing keeps the low bits: "200" as kI1 gives -56, "300" as kUi1 gives 44.
        case vt::kI1: value.integer = static_cast<std::int8_t>(*bits); break;
        case vt::kI2: value.integer = static_cast<std::int16_t>(*bits); break;
        case vt::kI4: value.integer = static_cast<std::int32_t>(*bits); break;
        case vt::kI8: value.integer = static_cast<std::int64_t>(*bits); break;
        case vt::kUi1: value.unsignedInteger = static_cast<std::uint8_t>(*bits); break;
        case vt::kUi2: value.unsignedInteger = static_cast<std::uint16_t>(*bits); break;
        case vt::kUi4: value.unsignedInteger = static_cast<std::uint32_t>(*bits); break;
        case vt::kUi8: value.unsignedInteger = *bits; break;
        // All 64 bits are tested, so "256" is true; "0.5" is false, as the scan stops at the dot.
        case vt::kBool: value.integer = *bits != 0 ? -1 : 0; break;  // VARIANT_TRUE, VARIANT_FALSE
      }
      return value;
    }
    case vt::kR4:
    case vt::kR8: {
      const auto real = LeadingReal(text);
      if (!real) return std::nullopt;
      value.real = dataType == vt::kR4 ? static_cast<double>(static_cast<float>(*real)) : *real;
      return value;
    }
    case vt::kBstr:
      value.text.assign(text);
      return value;
    // The array bit is not masked here, so array types are refused although TypeName names their
    // element type.
    default:
      return std::nullopt;
  }
}

std::string TypeName(int dataType) {
  switch (dataType & ~vt::kArrayBit) {
    case vt::kI2: return "Short";
    case vt::kI4: return "Long";
    case vt::kR4: return "Float";
    case vt::kR8: return "Double";
    case vt::kBstr: return "String";
    case vt::kBool: return "Boolean";
    case vt::kI1: return "Char";
    case vt::kUi1: return "Byte";
    case vt::kUi2: return "Word";
    case vt::kUi4: return "DWord";
    default: return "Native";
  }
}

std::string QualityText(int quality) { return quality == 192 ? "Good" : "bad"; }

std::string DecimalText(std::int64_t value) { return std::to_string(value); }
std::string DecimalText(std::uint64_t value) { return std::to_string(value); }

std::string RealText(double value) {
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out. No
  // terminator is written; result.ptr gives the length.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Widening to double first would print 0.1f as 0.10000000149011612 instead of 0.1.
std::string RealText(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace tagstore
