// How opccli shows OPC values as text and reads values typed on the command line. Everything here
// is UTF-8; numbers are written and read the same way on every machine (no locale).
#pragma once

#include <string>
#include <string_view>

#include <windows.h>
#include <oaidl.h>

namespace opccli {

// 12.5, -3, true, "text", [1, 2, 3], 2024-05-01 12:00:00, (empty).
std::string FormatValue(const VARIANT& value);
// "0xC0(good)", "0x08(bad: not connected)", "0x41(uncertain, low limit)".
std::string FormatQuality(WORD quality);
// UTC as "2024-05-01T12:00:00.123Z"; "-" for a zero time.
std::string FormatTimestamp(const FILETIME& time);
// "0xC0040007 (OPC_E_UNKNOWNITEMID: unknown item ID)"; system errors with the system's text.
std::string FormatResult(HRESULT hr);
// "VT_R8", "VT_ARRAY|VT_I4".
std::string FormatType(VARTYPE type);

// Reads `text` as a value of `type` (the item's canonical type) into `out`, which must be empty.
// VT_EMPTY and VT_BSTR keep the text; booleans take true/false/1/0/on/off; numbers and dates
// take invariant notation ("1.5", "2024-05-01 12:00:00"). Arrays cannot be typed:
// DISP_E_TYPEMISMATCH.
HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* out);

}  // namespace opccli
