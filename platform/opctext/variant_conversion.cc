/*
 * Copies values between a live VARIANT and the portable VariantValue, in both directions.
 * FromVariant switches on the type word and puts the matching union member into the integer, real
 * or text field; ToVariant switches on the same numbers and writes that field back. Arrays take a
 * path of their own: bounds and raw element bytes are copied as a block, and ArrayToVariant builds
 * a new SAFEARRAY from them. The directions differ in width: a scalar type without a case survives
 * reading as a bare type number, but ToVariant refuses it.
 */
#include "platform/opctext/variant_conversion.h"

#include <cstring>
#include <vector>

#include "platform/text/text_convert.h"

namespace opctext {

VariantValue FromVariant(const VARIANT& value) {
  const VARTYPE type = value.vt;
  if (type & VT_ARRAY) {
    VariantValue result;
    result.type = type;
    const SAFEARRAY* array = value.parray;
    // A by-reference array holds a pointer to the descriptor pointer, so parray must not be
    // followed here. Such a value keeps only its type, just like a null array.
    if ((type & VT_BYREF) || !array) return result;
    result.arrayPresent = true;
    for (USHORT i = 0; i < array->cDims; ++i) {
      result.bounds.push_back({array->rgsabound[i].cElements, array->rgsabound[i].lLbound});
    }
    // The size is 0 for strings, booleans, dates and other types not carried in arrays; their
    // bounds are kept, but no element bytes.
    const size_t elementSize = ArrayElementSize(type & VT_TYPEMASK);
    // Element bytes are only taken when they are laid out in the size of the declared type.
    if (elementSize != 0 && array->cbElements == elementSize && array->pvData) {
      const uint64_t count = result.ArrayElementCount();
      // Keeps count * elementSize from wrapping: with a 32-bit size_t, 8-byte doubles pass up to
      // 536870911 elements.
      if (count <= SIZE_MAX / elementSize) {
        const auto* bytes = static_cast<const uint8_t*>(array->pvData);
        result.elements.assign(bytes, bytes + count * elementSize);
      }
    }
    return result;
  }
  switch (type) {
    case VT_I2: return VariantValue::Short(value.iVal);
    case VT_I4: return VariantValue::Long(value.lVal);
    case VT_I1: return VariantValue::Char(value.cVal);
    case VT_UI1: return VariantValue::Byte(value.bVal);
    case VT_UI2: return VariantValue::Word(value.uiVal);
    case VT_UI4: return VariantValue::DWord(value.ulVal);
    case VT_INT: return VariantValue::Integer(vt::kInt, value.intVal);
    case VT_UINT: return VariantValue::Integer(vt::kUInt, value.uintVal);
    case VT_ERROR: return VariantValue::Integer(vt::kError, value.scode);
    case VT_I8: return VariantValue::Integer(vt::kLongLong, value.llVal);
    // 18446744073709551615 is held as -1, and the reverse cast in ToVariant restores it.
    case VT_UI8: return VariantValue::Integer(vt::kULongLong, static_cast<int64_t>(value.ullVal));
    case VT_CY: return VariantValue::Integer(vt::kCurrency, value.cyVal.int64);
    case VT_BOOL: return VariantValue::Boolean(value.boolVal != VARIANT_FALSE);
    case VT_R4: return VariantValue::Float(value.fltVal);
    case VT_R8: return VariantValue::Double(value.dblVal);
    case VT_DATE: return VariantValue::Real(vt::kDate, value.date);
    case VT_BSTR:
      // The length comes from the BSTR itself, so embedded null characters do not end the string
      // early.
      return VariantValue::String(
          value.bstrVal ? text::ToNarrow(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)))
                        : std::string());
    default: {
      VariantValue other;
      other.type = type;
      return other;
    }
  }
}

namespace {

// Every check that can fail comes before `out` is assigned, so a false return leaves `out` as
// ToVariant prepared it. The array stays with the com::SafeArray wrapper until detach() hands it
// over.
bool ArrayToVariant(const VariantValue& value, com::Variant& out) {
  const VARTYPE baseType = value.BaseType();
  const size_t elementSize = ArrayElementSize(baseType);
  // The descriptor counts its dimensions in 16 bits, hence the upper limit.
  if (elementSize == 0 || value.bounds.empty() || value.bounds.size() > 0xFFFF) return false;
  const uint64_t count = value.ArrayElementCount();
  // Dividing avoids an overflowing product: 10 bytes of shorts make 5 elements, enough for a count
  // of 5 but not of 6. Surplus bytes are accepted and not copied.
  if (count == UINT64_MAX || value.elements.size() / elementSize < count) return false;
  // SafeArrayCreate takes the bounds in the opposite order of the descriptor; the descriptor's
  // own order is what the stream carried, so it is written back as it came.
  std::vector<SAFEARRAYBOUND> bounds(value.bounds.size());
  for (size_t i = 0; i < bounds.size(); ++i) {
    const ArrayBound& bound = value.bounds[bounds.size() - 1 - i];
    bounds[i] = {bound.elementCount, bound.lowerBound};
  }
  com::SafeArray array(SafeArrayCreate(baseType, static_cast<UINT>(bounds.size()), bounds.data()));
  if (!array) return false;
  SAFEARRAY* raw = array.get();
  if (raw->cbElements != elementSize) return false;
  for (size_t i = 0; i < value.bounds.size(); ++i) {
    raw->rgsabound[i] = {value.bounds[i].elementCount, value.bounds[i].lowerBound};
  }
  // With a zero count there is nothing to copy, and a null data pointer must not be taken for a
  // failure.
  if (count > 0) {
    com::SafeArrayData<uint8_t> data(raw);
    if (!data.data()) return false;
    std::memcpy(data.data(), value.elements.data(), static_cast<size_t>(count) * elementSize);
  }
  out = com::Variant::FromArray(baseType, array.detach());
  return true;
}

}  // namespace

bool ToVariant(const VariantValue& value, com::Variant& out) {
  out.put();
  if (value.IsArray()) return value.arrayPresent && ArrayToVariant(value, out);
  VARIANT& v = *out.get();
  switch (value.type) {
    case vt::kEmpty:
    case vt::kNull: break;
    case vt::kShort: v.iVal = static_cast<SHORT>(value.integer); break;
    case vt::kLong: v.lVal = static_cast<LONG>(value.integer); break;
    case vt::kChar: v.cVal = static_cast<CHAR>(value.integer); break;
    case vt::kByte: v.bVal = static_cast<BYTE>(value.integer); break;
    case vt::kWord: v.uiVal = static_cast<USHORT>(value.integer); break;
    case vt::kDWord: v.ulVal = static_cast<ULONG>(value.integer); break;
    case vt::kInt: v.intVal = static_cast<INT>(value.integer); break;
    case vt::kUInt: v.uintVal = static_cast<UINT>(value.integer); break;
    case vt::kError: v.scode = static_cast<SCODE>(value.integer); break;
    case vt::kLongLong: v.llVal = value.integer; break;
    case vt::kULongLong: v.ullVal = static_cast<ULONGLONG>(value.integer); break;
    case vt::kCurrency: v.cyVal.int64 = value.integer; break;
    case vt::kBoolean: v.boolVal = value.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case vt::kFloat: v.fltVal = static_cast<FLOAT>(value.real); break;
    case vt::kDouble: v.dblVal = value.real; break;
    case vt::kDate: v.date = value.real; break;
    case vt::kString: {
      // An empty string travels as a null BSTR, as the OPC 1.0 stream gives it.
      const std::wstring wide = text::ToWide(value.text);
      BSTR string = nullptr;
      if (!wide.empty()) {
        string = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!string) return false;
      }
      v.bstrVal = string;
      break;
    }
    default: return false;
  }
  // The type word is written last, once the value it describes is in place, so a failed string
  // allocation never leaves a VARIANT that claims to hold a string.
  v.vt = value.type;
  return true;
}

}  // namespace opctext
