// A plain, portable picture of the OPC values the gateway handles. variant_conversion.h converts a
// VARIANT to and from this one-to-one; everything that formats, parses or decodes values works on
// this type and so builds and is tested without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opctext {

// VARTYPE numbers as the OPC and Automation standards define them.
namespace vt {
inline constexpr uint16_t kEmpty = 0;
inline constexpr uint16_t kNull = 1;
inline constexpr uint16_t kShort = 2;     // VT_I2
inline constexpr uint16_t kLong = 3;      // VT_I4
inline constexpr uint16_t kFloat = 4;     // VT_R4
inline constexpr uint16_t kDouble = 5;    // VT_R8
inline constexpr uint16_t kCurrency = 6;  // VT_CY
inline constexpr uint16_t kDate = 7;      // VT_DATE
inline constexpr uint16_t kString = 8;    // VT_BSTR
inline constexpr uint16_t kError = 10;    // VT_ERROR
inline constexpr uint16_t kBoolean = 11;  // VT_BOOL
inline constexpr uint16_t kChar = 16;     // VT_I1
inline constexpr uint16_t kByte = 17;     // VT_UI1
inline constexpr uint16_t kWord = 18;     // VT_UI2
inline constexpr uint16_t kDWord = 19;    // VT_UI4
inline constexpr uint16_t kLongLong = 20; // VT_I8
inline constexpr uint16_t kULongLong = 21;// VT_UI8
inline constexpr uint16_t kInt = 22;      // VT_INT
inline constexpr uint16_t kUInt = 23;     // VT_UINT
inline constexpr uint16_t kArray = 0x2000;
inline constexpr uint16_t kByRef = 0x4000;
inline constexpr uint16_t kTypeMask = 0x0FFF;
}  // namespace vt

// Size in bytes of one array element of `baseType` for the element types the gateway carries in
// arrays (char, byte, short, word, long, dword, float, double); 0 for every other type.
size_t ArrayElementSize(uint16_t baseType);

// True for the scalar types whose whole value fits in the 8 data bytes of a VARIANT (numbers,
// booleans, dates, currency, error codes) and for empty and null.
bool IsPlainScalarType(uint16_t type);

// One dimension of an array, as a SAFEARRAY descriptor stores it.
struct ArrayBound {
  uint32_t elementCount = 0;
  int32_t lowerBound = 0;
  bool operator==(const ArrayBound&) const = default;
};

// `type` is the VARTYPE. Which other field holds the value:
//  - char, byte, short, word, long, dword, int, uint, error, long long, currency (its raw 64-bit
//    count of 1/10000 units), unsigned long long (bit pattern): `integer`;
//    boolean: `integer` as the VARIANT_BOOL (-1 true, 0 false);
//  - float, double, date: `real` (a float is held exactly as its double value);
//  - string: `text`, UTF-8;
//  - arrays (type | vt::kArray): `arrayPresent` tells whether the VARIANT really holds an array
//    descriptor; `bounds` are the dimensions in the order the SAFEARRAY descriptor stores them
//    (index 0 first), `elements` the element data as little-endian bytes, element after element in
//    memory order.
//  - empty, null and any other type: nothing.
struct VariantValue {
  uint16_t type = vt::kEmpty;
  int64_t integer = 0;
  double real = 0.0;
  std::string text;
  bool arrayPresent = false;
  std::vector<ArrayBound> bounds;
  std::vector<uint8_t> elements;

  bool IsArray() const { return (type & vt::kArray) != 0; }
  uint16_t BaseType() const { return type & vt::kTypeMask; }
  // Product of the bound counts (64-bit so that no count can overflow it).
  uint64_t ArrayElementCount() const;

  static VariantValue Short(int16_t v) { return Integer(vt::kShort, v); }
  static VariantValue Long(int32_t v) { return Integer(vt::kLong, v); }
  static VariantValue Char(int8_t v) { return Integer(vt::kChar, v); }
  static VariantValue Byte(uint8_t v) { return Integer(vt::kByte, v); }
  static VariantValue Word(uint16_t v) { return Integer(vt::kWord, v); }
  static VariantValue DWord(uint32_t v) { return Integer(vt::kDWord, v); }
  static VariantValue Boolean(bool v) { return Integer(vt::kBoolean, v ? -1 : 0); }
  static VariantValue Float(float v) { return Real(vt::kFloat, v); }
  static VariantValue Double(double v) { return Real(vt::kDouble, v); }
  static VariantValue String(std::string v);
  static VariantValue Integer(uint16_t type, int64_t v);
  static VariantValue Real(uint16_t type, double v);
  // An array of `baseType` with the given bounds and element bytes.
  static VariantValue Array(uint16_t baseType, std::vector<ArrayBound> bounds,
                            std::vector<uint8_t> elements);

  bool operator==(const VariantValue&) const = default;
};

}  // namespace opctext
