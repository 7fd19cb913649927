// The remote-write conversion of gateway/opcclient/core as a VARIANT.
#pragma once

#include <string_view>

#include <windows.h>
#include <oaidl.h>

#include "platform/com/variant.h"
#include "platform/opctext/variant_conversion.h"

namespace opcclient {

// The remote-write conversion: `text` (UTF-8) as a VARIANT of `type`. False for types that cannot
// be written from text (arrays among them).
bool TextToVariant(std::string_view text, VARTYPE type, com::Variant& out);

}  // namespace opcclient
