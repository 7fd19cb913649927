// The tag store's values as OLE Automation VARIANTs, and back to text for a client's write.
// Strings are UTF-8 on our side and UTF-16 BSTRs on the OPC side.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>
#include <oaidl.h>

#include "receiver/tagstore/core/tag_value.h"

namespace tagstore {

// `out` is cleared first; a value of type vt::kEmpty gives VT_EMPTY. False when a BSTR could not
// be allocated (`out` is then VT_EMPTY).
bool TagValueToVariant(const TagValue& value, VARIANT* out);

// The value of `text` as `dataType` (ConvertValueText); VT_EMPTY when it cannot be one. The caller
// clears the result.
VARIANT ValueTextToVariant(std::string_view text, int dataType);

// What an OPC client wrote, as the text a data message would carry: decimal integers of every
// width, floating-point numbers with every digit they need, booleans -1 or 0, strings as UTF-8,
// dates, currency and decimals in invariant text; empty for VT_EMPTY, VT_NULL and what has no text.
std::string ClientWriteText(const VARIANT& value);

}  // namespace tagstore
