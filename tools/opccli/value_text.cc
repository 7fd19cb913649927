/*
 * Turns typed text into a VARIANT: array types are refused, booleans are matched by word, and the
 * rest starts as a string that OLE Automation converts without regard to the user's locale.
 */
#include "tools/opccli/value_text.h"

#include <oleauto.h>

#include <cstring>

#include "platform/com/variant.h"
#include "platform/text/text_convert.h"

namespace opccli {
namespace {

// Only `a` is folded, and only A to Z, so `b` must be lower case: "OFF" matches "off".
bool EqualsIgnoringCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

HRESULT ParseValue(std::string_view text, VARTYPE type, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  if (type & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
  if (type == VT_BOOL) {
    bool value;
    if (EqualsIgnoringCase(text, "true") || text == "1" || EqualsIgnoringCase(text, "on")) {
      value = true;
    } else if (EqualsIgnoringCase(text, "false") || text == "0" || EqualsIgnoringCase(text, "off")) {
      value = false;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    out->vt = VT_BOOL;
    out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  com::Variant typed = com::Variant::FromString(text::ToWide(text));
  if (!typed->bstrVal) return E_OUTOFMEMORY;
  if (type != VT_EMPTY && type != VT_BSTR) {
    // Converts in place. "70000" as VT_I2 exceeds 32767 and fails with DISP_E_OVERFLOW, leaving
    // `out` VT_EMPTY.
    const HRESULT hr = VariantChangeTypeEx(typed.get(), typed.get(), LOCALE_INVARIANT, 0, type);
    if (FAILED(hr)) return hr;
  }
  typed.detach_to(out);
  return S_OK;
}

}  // namespace opccli
