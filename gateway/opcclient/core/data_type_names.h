// Names of the item data types as the dialogs, the item list and the exported texts use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opcclient::core {

// "Long", "Float Array", ...: the name of the base type ("Native" for a type without a name) and
// " Array" when the array bit 0x2000 is set.
std::string DataTypeName(uint16_t type);

// The VARTYPE of a name, compared without regard to case; 0 (native) for a name not in the table.
uint16_t DataTypeFromName(std::string_view name);

}  // namespace opcclient::core
