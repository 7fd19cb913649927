/*
 * Implements the portable side of VariantValue: lookups by type number, the element count of an
 * array, and the factories. A factory fills `type` and the fields that go with it and leaves the
 * rest at their defaults, so the memberwise comparison is not disturbed by leftovers. Factories do
 * not check that the type suits the field; that is up to the caller.
 */
#include "platform/opctext/variant_value.h"

#include <utility>

namespace opctext {

// Where this gives 0, FromVariant keeps no element bytes and ToVariant refuses the array.
size_t ArrayElementSize(uint16_t baseType) {
  switch (baseType) {
    case vt::kChar:
    case vt::kByte:
      return 1;
    case vt::kShort:
    case vt::kWord:
      return 2;
    case vt::kLong:
    case vt::kDWord:
    case vt::kFloat:
      return 4;
    case vt::kDouble:
      return 8;
    default:
      return 0;
  }
}

bool IsPlainScalarType(uint16_t type) {
  switch (type) {
    case vt::kEmpty:
    case vt::kNull:
    case vt::kShort:
    case vt::kLong:
    case vt::kFloat:
    case vt::kDouble:
    case vt::kCurrency:
    case vt::kDate:
    case vt::kError:
    case vt::kBoolean:
    case vt::kChar:
    case vt::kByte:
    case vt::kWord:
    case vt::kDWord:
    case vt::kLongLong:
    case vt::kULongLong:
    case vt::kInt:
    case vt::kUInt:
      return true;
    default:
      return false;
  }
}

// Bounds of 2, 3 and 4 give 24. A zero bound gives 0 unless the product has saturated before
// reaching it.
uint64_t VariantValue::ArrayElementCount() const {
  if (bounds.empty()) return 0;
  uint64_t count = 1;
  for (const ArrayBound& bound : bounds) {
    // Saturate instead of wrapping: a count this large never matches the bytes that are there.
    if (bound.elementCount != 0 && count > UINT64_MAX / bound.elementCount) return UINT64_MAX;
    count *= bound.elementCount;
  }
  return count;
}

VariantValue VariantValue::String(std::string v) {
  VariantValue value;
  value.type = vt::kString;
  value.text = std::move(v);
  return value;
}

VariantValue VariantValue::Integer(uint16_t type, int64_t v) {
  VariantValue value;
  value.type = type;
  value.integer = v;
  return value;
}

VariantValue VariantValue::Real(uint16_t type, double v) {
  VariantValue value;
  value.type = type;
  value.real = v;
  return value;
}

VariantValue VariantValue::Array(uint16_t baseType, std::vector<ArrayBound> bounds,
                                 std::vector<uint8_t> elements) {
  VariantValue value;
  // Callers pass the bare element type; the array flag is added here.
  value.type = static_cast<uint16_t>(baseType | vt::kArray);
  value.arrayPresent = true;
  value.bounds = std::move(bounds);
  value.elements = std::move(elements);
  return value;
}

}  // namespace opctext
