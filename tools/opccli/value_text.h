// How opccli shows OPC values, qualities, times, types and results (the diagnostic texts of
// platform/opctext) and reads values typed on the command line. Everything here is UTF-8; numbers
// are written and read the same way on every machine (no locale).
#pragma once

#include <string_view>

#include <windows.h>
#include <oaidl.h>

#include "platform/opctext/variant_text.h"

namespace opccli {

using opctext::FormatQuality;
using opctext::FormatResult;
using opctext::FormatTimestamp;
using opctext::FormatType;
using opctext::FormatValue;

// Reads `text` as a value of `type` (the item's canonical type) into `out`, which must be empty.
// VT_EMPTY and VT_BSTR keep the text; booleans take true/false/1/0/on/off; numbers and dates
// take invariant notation ("1.5", "2024-05-01 12:00:00"). Arrays cannot be typed:
// DISP_E_TYPEMISMATCH.
HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* out);

}  // namespace opccli
