// How an item's value reads as text: in the item list, in uploads to the data centre and in the
// exported tag table, so every program that shows a gateway value shows the same text.
#pragma once

#include <string>

#include "platform/opctext/variant_value.h"

namespace opctext {

struct ValueText {
  std::string text;
  // The value claims to be an array but carries no array data: the text is "???" and the caller
  // logs message 16031 with the item ID.
  bool arrayDataMissing = false;
};

// The value text of an item: "Unknown" for an item that is not valid or a type the gateway does
// not show; decimal numbers, "%G" for reals, the string itself, "1"/"0" for booleans, and
// "[ a, b ] [ c, d ]" for arrays (one bracket pair per row).
ValueText ItemValueText(bool valid, const VariantValue& value);

// printf "%G" of `value`, independent of the C library and its locale ("0.5", "1E+20", "INF").
std::string FormatGeneral(double value);

}  // namespace opctext
