#include "drumlin/value.h"

#include <oleauto.h>

#include <cmath>
#include <cstring>

namespace {

// Kinds whose VARIANT holds the whole value inline, owning nothing: VariantCopy of them is a
// plain copy of the structure, which is what every host push and every accepted value does.
bool IsInlineScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_ERROR: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

enum class Answer { kEqual, kDiffer, kAskVarCmp };

template <class Float>
Answer CompareFloats(Float a, Float b) {
  if (std::isnan(a) || std::isnan(b)) return Answer::kAskVarCmp;
  if (a != b) return Answer::kDiffer;
  // Equal numbers with different bits (+0 and -0) are left to VarCmp.
  return std::memcmp(&a, &b, sizeof a) == 0 ? Answer::kEqual : Answer::kAskVarCmp;
}

// What VarCmp would say about two values of the same kind, where that is certain without it:
// integers of the kinds VarCmp compares are equal exactly when their bits are; floating-point
// numbers that are not NaN compare as numbers; a text equal character for character is equal.
// The rest is VarCmp's, among them the integer kinds it refuses (VT_I1, VT_UI2, VT_UI4, VT_UI8,
// VT_INT, VT_UINT), which therefore never compare equal.
Answer CompareSameKind(const VARIANT& a, const VARIANT& b) {
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL:
      return Answer::kEqual;
    case VT_UI1:
      return a.bVal == b.bVal ? Answer::kEqual : Answer::kDiffer;
    case VT_I2:
      return a.iVal == b.iVal ? Answer::kEqual : Answer::kDiffer;
    case VT_I4:
      return a.lVal == b.lVal ? Answer::kEqual : Answer::kDiffer;
    case VT_I8: case VT_CY:
      return a.llVal == b.llVal ? Answer::kEqual : Answer::kDiffer;
    case VT_R4:
      return CompareFloats(a.fltVal, b.fltVal);
    case VT_R8:
      return CompareFloats(a.dblVal, b.dblVal);
    case VT_BOOL:
      return a.boolVal == b.boolVal ? Answer::kEqual : Answer::kAskVarCmp;
    case VT_DATE:
      return !std::isnan(a.date) && std::memcmp(&a.date, &b.date, sizeof a.date) == 0 ? Answer::kEqual
                                                                                        : Answer::kAskVarCmp;
    case VT_BSTR: {
      const UINT length = SysStringByteLen(a.bstrVal);
      if (length == SysStringByteLen(b.bstrVal) &&
          (length == 0 || std::memcmp(a.bstrVal, b.bstrVal, length) == 0))
        return Answer::kEqual;
      return Answer::kAskVarCmp;
    }
    default:
      return Answer::kAskVarCmp;
  }
}

}  // namespace

CAG_ValueBuffer::CAG_ValueBuffer() { VariantInit(&value); }

CAG_ValueBuffer::CAG_ValueBuffer(const CAG_ValueBuffer& other) {
  VariantInit(&value);
  CopyFrom(other);
}

CAG_ValueBuffer& CAG_ValueBuffer::operator=(const CAG_ValueBuffer& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CAG_ValueBuffer::CAG_ValueBuffer(CAG_ValueBuffer&& other) noexcept
    : handle(other.handle),
      timestamp(other.timestamp),
      quality(other.quality),
      source(other.source),
      value(other.value),
      name(std::move(other.name)),
      valueType(other.valueType) {
  VariantInit(&other.value);
}

CAG_ValueBuffer& CAG_ValueBuffer::operator=(CAG_ValueBuffer&& other) noexcept {
  if (this != &other) {
    handle = other.handle;
    timestamp = other.timestamp;
    quality = other.quality;
    source = other.source;
    VariantClear(&value);
    value = other.value;
    VariantInit(&other.value);
    name = std::move(other.name);
    valueType = other.valueType;
  }
  return *this;
}

CAG_ValueBuffer::~CAG_ValueBuffer() {
  if (!IsInlineScalar(value.vt)) VariantClear(&value);
}

void CAG_ValueBuffer::CopyValue(VARIANT* to, const VARIANT& from) {
  if (IsInlineScalar(from.vt) && IsInlineScalar(to->vt)) {
    *to = from;
    return;
  }
  if (FAILED(VariantCopy(to, const_cast<VARIANT*>(&from)))) VariantClear(to);
}

void CAG_ValueBuffer::CopyFrom(const CAG_ValueBuffer& other) {
  handle = other.handle;
  timestamp = other.timestamp;
  quality = other.quality;
  source = other.source;
  CopyValue(&value, other.value);
  name = other.name;
  valueType = other.valueType;
}

void CAG_ValueBuffer::SetValue(const VARIANT& v) {
  CopyValue(&value, v);
  valueType = v.vt;
}

bool CAG_ValueBuffer::ValuesDiffer(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return true;
  switch (CompareSameKind(a, b)) {
    case Answer::kEqual:
      return false;
    case Answer::kDiffer:
      return true;
    case Answer::kAskVarCmp:
      break;
  }
  return VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ;
}

bool CAG_ValueBuffer::DiffersFrom(const CAG_ValueBuffer& other) const {
  return handle != other.handle || quality != other.quality || ValuesDiffer(value, other.value) ||
         name != other.name;
}
