#include "drumlin/value.h"

#include <oleauto.h>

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

CAG_ValueBuffer::~CAG_ValueBuffer() { VariantClear(&value); }

void CAG_ValueBuffer::CopyFrom(const CAG_ValueBuffer& other) {
  handle = other.handle;
  timestamp = other.timestamp;
  quality = other.quality;
  source = other.source;
  if (FAILED(VariantCopy(&value, const_cast<VARIANT*>(&other.value)))) VariantClear(&value);
  name = other.name;
  valueType = other.valueType;
}

void CAG_ValueBuffer::SetValue(const VARIANT& v) {
  if (FAILED(VariantCopy(&value, const_cast<VARIANT*>(&v)))) VariantClear(&value);
  valueType = v.vt;
}

bool CAG_ValueBuffer::ValuesDiffer(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return true;
  if (a.vt == VT_NULL || a.vt == VT_EMPTY) return false;
  return VarCmp(const_cast<VARIANT*>(&a), const_cast<VARIANT*>(&b), LOCALE_USER_DEFAULT, 0) !=
         VARCMP_EQ;
}

bool CAG_ValueBuffer::DiffersFrom(const CAG_ValueBuffer& other) const {
  return handle != other.handle || quality != other.quality || name != other.name ||
         ValuesDiffer(value, other.value);
}
