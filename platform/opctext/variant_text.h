// The diagnostic texts of the tools (opccli): any VARIANT, VARTYPE and HRESULT as exact,
// unambiguous UTF-8 text, numbers the same on every machine (no locale). The gateway's own item
// texts are in value_text.h, quality_text.h and timestamp_text.h.
#pragma once

#include <string>

#include <windows.h>
#include <oaidl.h>

#include "platform/opctext/quality_text.h"
#include "platform/opctext/timestamp_text.h"

namespace opctext {

// 12.5, -3, true, "text", 2024-05-01 12:00:00, (empty); arrays in brackets, one pair per dimension
// with the first dimension innermost, as the elements lie in memory: [1, 2, 3], [[1, 2], [3, 4]].
// Arrays show their first 64 elements and then their count. Any array prints safely, whatever its
// VARIANT claims: elements are read as the array itself describes them, and records, interfaces
// and elements of a size that matches no type are named, not read.
std::string FormatValue(const VARIANT& value);

// "VT_R8", "VT_ARRAY|VT_I4".
std::string FormatType(VARTYPE type);

// "0xC0040007 (OPC_E_UNKNOWNITEMID: unknown item ID)"; system errors with the system's text.
std::string FormatResult(HRESULT hr);

// FormatTimestamp of timestamp_text.h for a FILETIME.
inline std::string FormatTimestamp(const FILETIME& time) {
  return FormatTimestamp((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

}  // namespace opctext
