// CopyVariantByValue: the copy of a value that enters Drumlin from a client or the host. It must
// hold nothing of the caller's memory: the COM stub frees a by-reference value's memory as soon
// as the call returns, while the copy lives on in the data manager, every group's cache and the
// write reports. References are followed (VariantCopyInd), arrays of VARIANTs are copied element
// by element the same way; interface pointers and records are no values and are refused.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

namespace Du_REZ {

namespace variant_detail {

inline bool IsValueKind(VARTYPE type) {
  switch (type & VT_TYPEMASK) {
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_RECORD:
      return false;
    default:
      return true;
  }
}

// Makes every element of an array of VARIANTs a value of its own; false when one cannot be.
inline bool ElementsByValue(SAFEARRAY* array) {
  if (!array) return true;
  const UINT dims = SafeArrayGetDim(array);
  ULONG count = 1;
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) return false;
    count *= upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
  }
  VARIANT* elements = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) return false;
  bool ok = true;
  for (ULONG i = 0; ok && i < count; ++i) {
    VARIANT& element = elements[i];
    if (!IsValueKind(element.vt)) {
      ok = false;
    } else if (element.vt & VT_BYREF) {
      VARIANT copy;
      VariantInit(&copy);
      ok = SUCCEEDED(VariantCopyInd(&copy, &element)) && !(copy.vt & VT_BYREF) && IsValueKind(copy.vt);
      if (ok) {
        VariantClear(&element);
        element = copy;
      } else {
        VariantClear(&copy);
      }
    }
    if (ok && element.vt == (VT_ARRAY | VT_VARIANT)) ok = ElementsByValue(element.parray);
  }
  SafeArrayUnaccessData(array);
  return ok;
}

}  // namespace variant_detail

// `copy` must be initialised; it is replaced. S_OK, or DISP_E_BADVARTYPE with `copy` VT_EMPTY.
inline HRESULT CopyVariantByValue(const VARIANT& source, VARIANT* copy) {
  VariantClear(copy);
  if (!variant_detail::IsValueKind(source.vt) ||
      FAILED(VariantCopyInd(copy, const_cast<VARIANT*>(&source))) || (copy->vt & VT_BYREF) ||
      !variant_detail::IsValueKind(copy->vt) ||
      (copy->vt == (VT_ARRAY | VT_VARIANT) && !variant_detail::ElementsByValue(copy->parray))) {
    VariantClear(copy);
    return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace Du_REZ
