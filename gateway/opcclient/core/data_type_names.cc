/*
 * Translates between variant type numbers and display names through one table. A name lookup
 * matches whole names, arrays included, while a number lookup takes the array bit off, finds the
 * base row and adds the suffix itself.
 */
#include "gateway/opcclient/core/data_type_names.h"

#include <cctype>

#include "platform/opctext/variant_value.h"

namespace opcclient::core {
namespace vt = opctext::vt;

namespace {

struct NamedType {
  std::string_view name;
  uint16_t type;
};

// The array rows serve only DataTypeFromName, since DataTypeName clears the array bit before it
// searches.
constexpr NamedType kNamedTypes[] = {
    {"Native", vt::kEmpty},
    {"Boolean", vt::kBoolean},
    {"Byte", vt::kByte},
    {"Byte Array", vt::kByte | vt::kArray},
    {"Char", vt::kChar},
    {"Char Array", vt::kChar | vt::kArray},
    {"Word", vt::kWord},
    {"Word Array", vt::kWord | vt::kArray},
    {"DWord", vt::kDWord},
    {"DWord Array", vt::kDWord | vt::kArray},
    {"Long", vt::kLong},
    {"Long Array", vt::kLong | vt::kArray},
    {"Float", vt::kFloat},
    {"Float Array", vt::kFloat | vt::kArray},
    {"Double", vt::kDouble},
    {"Double Array", vt::kDouble | vt::kArray},
    {"String", vt::kString},
    {"Short", vt::kShort},
    {"Short Array", vt::kShort | vt::kArray},
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for most negative values, which a plain char above 127 can be, so the
    // cast comes first.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string DataTypeName(uint16_t type) {
  const uint16_t base = type & static_cast<uint16_t>(~vt::kArray);
  std::string name = "Native";
  for (const NamedType& named : kNamedTypes) {
    if (named.type == base) {
      name = named.name;
      break;
    }
  }
  // A float type with the array bit set is found as "Float" and leaves as "Float Array".
  if (type & vt::kArray) name += " Array";
  return name;
}

uint16_t DataTypeFromName(std::string_view name) {
  for (const NamedType& named : kNamedTypes) {
    if (EqualsIgnoringCase(named.name, name)) return named.type;
  }
  return vt::kEmpty;
}

}  // namespace opcclient::core
