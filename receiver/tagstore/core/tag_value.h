// The typed value of a tag as the receiver publishes it, read from the value text of a data message
// by the tag's declared type. Plain code: the Windows binding turns a TagValue into a VARIANT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagstore {

// VARTYPE numbers of the types a hash-table file declares (OLE Automation's numbering).
namespace vt {
inline constexpr std::uint16_t kEmpty = 0;
inline constexpr std::uint16_t kI2 = 2;
inline constexpr std::uint16_t kI4 = 3;
inline constexpr std::uint16_t kR4 = 4;
inline constexpr std::uint16_t kR8 = 5;
inline constexpr std::uint16_t kBstr = 8;
inline constexpr std::uint16_t kBool = 11;
inline constexpr std::uint16_t kI1 = 16;
inline constexpr std::uint16_t kUi1 = 17;
inline constexpr std::uint16_t kUi2 = 18;
inline constexpr std::uint16_t kUi4 = 19;
inline constexpr std::uint16_t kI8 = 20;
inline constexpr std::uint16_t kUi8 = 21;
inline constexpr std::uint16_t kArrayBit = 0x2000;
}  // namespace vt

// OPC quality words the store pushes besides what the gateway sent.
namespace quality {
inline constexpr std::uint16_t kGood = 0xC0;
inline constexpr std::uint16_t kBadConfigError = 0x04;     // the value does not fit the tag's type
inline constexpr std::uint16_t kBadLastKnownValue = 0x14;  // link lost or the group went quiet
}  // namespace quality

// The quality code of the data message is 192 for good; anything else is passed on as received.
inline std::uint16_t OpcQualityOf(int receivedQuality) {
  return receivedQuality == 192 ? quality::kGood : static_cast<std::uint16_t>(receivedQuality);
}

struct TagValue {
  std::uint16_t type = vt::kEmpty;  // kEmpty: no value
  std::int64_t integer = 0;         // signed integer types, and booleans (-1 or 0)
  std::uint64_t unsignedInteger = 0;
  double real = 0;                  // kR4 holds a value already rounded to float
  std::string text;                 // kBstr, UTF-8

  bool operator==(const TagValue&) const = default;
};

// The value of `text` as `dataType`; nothing when it cannot be one:
// - integers (I1 I2 I4 I8, UI1 UI2 UI4 UI8) read like atoi: leading white space, an optional sign,
//   the decimal digits up to the first other character; the low bits of the type's width are kept.
//   A text without digits is not a number.
// - R4, R8 read like atof ("1.5", "-2E+03", "inf"); a text without a number is not one.
// - BOOL: the integer as above; non-zero is true (-1), zero false.
// - BSTR: the text itself.
// - any other type: nothing.
std::optional<TagValue> ConvertValueText(std::string_view text, int dataType);

// "Short", "Long", ... for the display; the array bit is ignored; "Native" for any other type.
std::string TypeName(int dataType);

// "Good" for 192, otherwise "bad".
std::string QualityText(int quality);

// Texts of values an OPC client wrote: decimal integers, and floating-point numbers with as many
// digits as they need to read back the same value ("0.1", "2.5", "1e+20").
std::string DecimalText(std::int64_t value);
std::string DecimalText(std::uint64_t value);
std::string RealText(double value);
std::string RealText(float value);

}  // namespace tagstore
