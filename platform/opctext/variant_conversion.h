// VARIANTs to and from the portable value picture (variant_value.h): values that arrive from OPC
// servers are read into a VariantValue for their texts, values decoded from OPC 1.0 streams become
// VARIANTs again.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "platform/com/variant.h"
#include "platform/opctext/variant_value.h"

namespace opctext {

// A plain copy of `value`. Strings become UTF-8; arrays keep their bounds in the order the array
// descriptor stores them and their element bytes; an array type without array data keeps
// arrayPresent false.
VariantValue FromVariant(const VARIANT& value);

// A VARIANT holding `value`. False when the value cannot be built (an array whose element data
// does not match its bounds, or memory runs out); `out` is then empty.
bool ToVariant(const VariantValue& value, com::Variant& out);

}  // namespace opctext
