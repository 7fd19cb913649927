/*
 * Turns a VariantValue into the text shown for an item. ItemValueText sorts out invalid items and
 * unsupported types, formats scalars itself and passes arrays on to ArrayText, which decodes the
 * raw element bytes one by one through FormatElement and LoadLittleEndian. Floating-point numbers
 * from both paths go through FormatGeneral, so a value looks the same alone and inside an array.
 */
#include "platform/opctext/value_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace opctext {
namespace {

constexpr const char* kUnknown = "Unknown";

template <typename T>
T LoadLittleEndian(const uint8_t* bytes) {
  // Element bytes are little-endian by definition; assemble them explicitly so the text does not
  // depend on the host.
  uint64_t raw = 0;
  // Without the cast a byte would be shifted as an int, which is undefined from 32 bits on.
  for (size_t i = 0; i < sizeof(T); ++i) raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(static_cast<uint8_t>(raw));
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(static_cast<uint16_t>(raw));
  } else if constexpr (sizeof(T) == 4) {
    // Narrowed before the copy, so that memcpy takes the low four bytes on a big-endian host too.
    // Copying the bits also serves float, which a cast would convert by value.
    uint32_t bits = static_cast<uint32_t>(raw);
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  } else {
    T value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
}

std::string FormatElement(uint16_t baseType, const uint8_t* bytes) {
  switch (baseType) {
    case vt::kByte: return std::to_string(LoadLittleEndian<uint8_t>(bytes));
    case vt::kChar: return std::to_string(LoadLittleEndian<int8_t>(bytes));
    case vt::kWord: return std::to_string(LoadLittleEndian<uint16_t>(bytes));
    case vt::kShort: return std::to_string(LoadLittleEndian<int16_t>(bytes));
    case vt::kFloat: return FormatGeneral(LoadLittleEndian<float>(bytes));
    case vt::kDWord: return std::to_string(LoadLittleEndian<uint32_t>(bytes));
    case vt::kLong: return std::to_string(LoadLittleEndian<int32_t>(bytes));
    case vt::kDouble: return FormatGeneral(LoadLittleEndian<double>(bytes));
    default: return {};
  }
}

// Needs an element type whose ArrayElementSize is not zero, since the byte count is divided by it;
// ItemValueText checks this first.
ValueText ArrayText(const VariantValue& value) {
  if (!value.arrayPresent) return {"???", true};
  const uint16_t baseType = value.BaseType();
  const size_t elementSize = ArrayElementSize(baseType);
  // Rows follow the second bound as the descriptor stores it; a one-dimensional array is one row.
  uint64_t rowLength = 0;
  if (value.bounds.size() == 1) rowLength = value.bounds[0].elementCount;
  if (value.bounds.size() > 1) rowLength = value.bounds[1].elementCount;
  // Never read past the element bytes that are there, whatever the bounds claim.
  const uint64_t count = std::min<uint64_t>(value.ArrayElementCount(),
                                            value.elements.size() / elementSize);
  std::string text = "[ ";
  // With bounds 2 and 3, inRow reaches 3 after the third element and the row is closed; after the
  // sixth nothing follows, so no empty row is opened.
  uint64_t inRow = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (inRow > 0) text += ", ";
    text += FormatElement(baseType, value.elements.data() + i * elementSize);
    if (++inRow == rowLength) {
      inRow = 0;
      if (i + 1 < count) text += " ] [ ";
    }
  }
  text += " ]";
  return {std::move(text), false};
}

}  // namespace

std::string FormatGeneral(double value) {
  // The same form as printf's %G, but independent of the locale: 123456789 becomes 1.23457e+08 and
  // then 1.23457E+08. to_chars writes no terminating zero, so the string is built up to the end
  // pointer.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::general, 6);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ValueText ItemValueText(bool valid, const VariantValue& value) {
  if (!valid) return {kUnknown, false};
  if (value.IsArray()) {
    // Tested before the data is looked at, so an array of strings is Unknown even when its
    // descriptor is missing.
    if (ArrayElementSize(value.BaseType()) == 0) return {kUnknown, false};
    return ArrayText(value);
  }
  switch (value.type) {
    case vt::kShort: return {std::to_string(static_cast<int16_t>(value.integer))};
    case vt::kLong: return {std::to_string(static_cast<int32_t>(value.integer))};
    case vt::kChar: return {std::to_string(static_cast<int8_t>(value.integer))};
    case vt::kByte: return {std::to_string(static_cast<uint8_t>(value.integer))};
    case vt::kWord: return {std::to_string(static_cast<uint16_t>(value.integer))};
    case vt::kDWord: return {std::to_string(static_cast<uint32_t>(value.integer))};
    // A float is held as its exact double value, so "%G" of it as double is just this.
    case vt::kFloat: return {FormatGeneral(value.real)};
    case vt::kDouble: return {FormatGeneral(value.real)};
    case vt::kString: return {value.text};
    // Any nonzero integer counts as true and shows as 1, though a VARIANT stores true as -1.
    case vt::kBoolean: return {value.integer != 0 ? "1" : "0"};
    default: return {kUnknown};
  }
}

}  // namespace opctext
