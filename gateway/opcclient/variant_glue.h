// VARIANT glue over the portable value picture of gateway/opcclient/core: values that arrive from
// OPC servers are read into core::VariantValue for their texts, values decoded from OPC 1.0
// streams and remote-write texts become VARIANTs again.
#pragma once

#include <string_view>

#include <windows.h>
#include <oaidl.h>

#include "gateway/opcclient/core/variant_value.h"
#include "platform/com/variant.h"

namespace opcclient {

// A plain copy of `value`. Strings become UTF-8; arrays keep their bounds in the order the array
// descriptor stores them and their element bytes; an array type without array data keeps
// arrayPresent false.
core::VariantValue FromVariant(const VARIANT& value);

// A VARIANT holding `value`. False when the value cannot be built (an array whose element data
// does not match its bounds, or memory runs out); `out` is then empty.
bool ToVariant(const core::VariantValue& value, com::Variant& out);

// The remote-write conversion: `text` (UTF-8) as a VARIANT of `type`. False for types that cannot
// be written from text (arrays among them).
bool TextToVariant(std::string_view text, VARTYPE type, com::Variant& out);

}  // namespace opcclient
