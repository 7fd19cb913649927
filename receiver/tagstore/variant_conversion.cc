/*
 * Translates between the store's values and Automation VARIANTs. Outgoing text passes through
 * ConvertValueText and then TagValueToVariant, which fills the union member belonging to the type.
 * Incoming client values take the opposite path in ClientWriteText, which picks the member by vt
 * and formats it as text.
 */
#include "receiver/tagstore/variant_conversion.h"

#include <oleauto.h>

#include "platform/text/text_convert.h"

namespace tagstore {

// The variant must be initialised, since its old content is freed first. The type is set last, so
// a failed string allocation returns false with VT_EMPTY and no dangling pointer.
bool TagValueToVariant(const TagValue& value, VARIANT* out) {
  VariantClear(out);
  switch (value.type) {
    case vt::kI1: out->cVal = static_cast<CHAR>(value.integer); break;
    case vt::kI2: out->iVal = static_cast<SHORT>(value.integer); break;
    case vt::kI4: out->lVal = static_cast<LONG>(value.integer); break;
    case vt::kI8: out->llVal = value.integer; break;
    case vt::kUi1: out->bVal = static_cast<BYTE>(value.unsignedInteger); break;
    case vt::kUi2: out->uiVal = static_cast<USHORT>(value.unsignedInteger); break;
    case vt::kUi4: out->ulVal = static_cast<ULONG>(value.unsignedInteger); break;
    case vt::kUi8: out->ullVal = value.unsignedInteger; break;
    case vt::kBool: out->boolVal = value.integer ? VARIANT_TRUE : VARIANT_FALSE; break;
    case vt::kR4: out->fltVal = static_cast<FLOAT>(value.real); break;
    case vt::kR8: out->dblVal = value.real; break;
    case vt::kBstr: {
      const std::wstring wide = text::ToWide(value.text);
      // An empty text still yields a BSTR of length 0, so null here means that memory ran out.
      out->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (!out->bstrVal) return false;
      break;
    }
    default:
      // An unsupported type counts as success, so callers must look at vt to notice it.
      return true;  // VT_EMPTY
  }
  out->vt = value.type;
  return true;
}

// The caller owns the result and must clear it. Unreadable text, an unsupported type and a failed
// allocation all come back as VT_EMPTY.
VARIANT ValueTextToVariant(std::string_view text, int dataType) {
  VARIANT result;
  VariantInit(&result);
  if (const auto value = ConvertValueText(text, dataType)) TagValueToVariant(*value, &result);
  return result;
}

// Signed members widen to 64-bit signed and unsigned ones to 64-bit unsigned, so a VT_UI4 of
// 4000000000 does not turn negative.
std::string ClientWriteText(const VARIANT& value) {
  switch (value.vt) {
    case VT_I1: return DecimalText(std::int64_t{value.cVal});
    case VT_I2: return DecimalText(std::int64_t{value.iVal});
    case VT_I4: return DecimalText(std::int64_t{value.lVal});
    case VT_INT: return DecimalText(std::int64_t{value.intVal});
    case VT_I8: return DecimalText(std::int64_t{value.llVal});
    case VT_UI1: return DecimalText(std::uint64_t{value.bVal});
    case VT_UI2: return DecimalText(std::uint64_t{value.uiVal});
    case VT_UI4: return DecimalText(std::uint64_t{value.ulVal});
    case VT_UINT: return DecimalText(std::uint64_t{value.uintVal});
    case VT_UI8: return DecimalText(std::uint64_t{value.ullVal});
    case VT_R4: return RealText(value.fltVal);
    case VT_R8: return RealText(value.dblVal);
    case VT_BOOL: return value.boolVal ? "-1" : "0";
    // A null BSTR is a valid empty string. The stored length is used, so text after an embedded
    // null is kept.
    case VT_BSTR: return value.bstrVal ? text::ToNarrow(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal))) : "";
    case VT_EMPTY: case VT_NULL: return "";
    default: {
      // Dates, currency, decimals: the invariant text Automation gives them.
      VARIANT converted;
      VariantInit(&converted);
      std::string result;
      // The invariant locale keeps the text independent of the machine's regional settings. The
      // result goes into a separate variant, so the client's value stays unchanged despite the
      // cast. If the conversion fails, the text is empty.
      if (SUCCEEDED(VariantChangeTypeEx(&converted, const_cast<VARIANT*>(&value), LOCALE_INVARIANT, 0, VT_BSTR)) && converted.bstrVal)
        result = text::ToNarrow(std::wstring_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
      VariantClear(&converted);
      return result;
    }
  }
}

}  // namespace tagstore
