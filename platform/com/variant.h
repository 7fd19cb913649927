// RAII for OLE Automation values: Variant (VARIANT), Bstr (BSTR), SafeArray (SAFEARRAY*).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <windows.h>
#include <oleauto.h>

namespace com {

// Owns the contents of one VARIANT. v_ is initialized in every constructor, as VariantClear reads
// its type, and a move leaves its source VT_EMPTY so that a single owner frees the string or
// array.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const VARIANT& other) {
    // VariantCopy clears its target first, so v_ must hold a valid type before the call.
    VariantInit(&v_);
    VariantCopy(&v_, const_cast<VARIANT*>(&other));
  }
  Variant(const Variant& other) : Variant(other.v_) {}
  Variant(Variant&& other) noexcept {
    v_ = other.v_;
    // The line above copied only the bits. Without this reset both objects would free the same
    // contents.
    VariantInit(&other.v_);
  }
  ~Variant() { VariantClear(&v_); }
  Variant& operator=(const Variant& other) {
    // VariantCopy frees the old value itself, so no clear is needed.
    if (this != &other) VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&v_);
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }

  static Variant FromDouble(double d) {
    Variant v;
    v.v_.vt = VT_R8;
    v.v_.dblVal = d;
    return v;
  }
  static Variant FromLong(long l) {
    Variant v;
    v.v_.vt = VT_I4;
    v.v_.lVal = l;
    return v;
  }
  // Takes ownership of `array` as a VT_ARRAY | elementType value.
  static Variant FromArray(VARTYPE elementType, SAFEARRAY* array) {
    Variant v;
    // For example VT_ARRAY (0x2000) with VT_R8 (5) gives 0x2005. The element type must match that
    // of the array, which is not checked here.
    v.v_.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    v.v_.parray = array;
    return v;
  }
  static Variant FromString(std::wstring_view s) {
    Variant v;
    v.v_.vt = VT_BSTR;
    // The length is passed on, so nulls inside the text are kept and `s` need not end in one.
    v.v_.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
  }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* operator->() { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  VARTYPE type() const { return v_.vt; }
  // Clears and hands out the address for an [out] parameter.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }
  // Moves the value out into a caller's VARIANT (which must be empty), leaving this one empty.
  void detach_to(VARIANT* out) {
    *out = v_;
    // Ownership went out with the bits; without this the destructor would free the caller's value.
    VariantInit(&v_);
  }
  // Converts in place, with v_ as both source and target: the text "42" changed to VT_I4 becomes
  // the number 42.
  HRESULT ChangeType(VARTYPE to) { return VariantChangeType(&v_, &v_, 0, to); }

 private:
  VARIANT v_;
};

// Owns one BSTR. A null b_ counts as the empty string, and SysFreeString accepts it.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::wstring_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  // Copies by stored length, not up to the first null; a null string stays null.
  Bstr(const Bstr& other) : b_(other.b_ ? SysAllocStringLen(other.b_, SysStringLen(other.b_)) : nullptr) {}
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  // The parameter is already a copy or a moved value, so a swap is enough. The old string is freed
  // with `other`, and self-assignment works.
  Bstr& operator=(Bstr other) noexcept {
    std::swap(b_, other.b_);
    return *this;
  }

  BSTR get() const { return b_; }
  BSTR* put() {
    SysFreeString(std::exchange(b_, nullptr));
    return &b_;
  }
  [[nodiscard]] BSTR detach() { return std::exchange(b_, nullptr); }
  // In characters, not bytes, with inner nulls counted: L"a\0b" made with length 3 gives 3.
  size_t length() const { return b_ ? SysStringLen(b_) : 0; }
  std::wstring str() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

// Sole owner of a SAFEARRAY, movable but not copyable, since two owners would destroy it twice.
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(SAFEARRAY* a) : a_(a) {}
  // A one-dimensional array of `count` elements of `type`, lower bound 0.
  SafeArray(VARTYPE type, ULONG count) : a_(SafeArrayCreateVector(type, 0, count)) {}
  ~SafeArray() { reset(); }
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  SafeArray(SafeArray&& other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
  SafeArray& operator=(SafeArray&& other) noexcept {
    if (this != &other) {
      reset();
      a_ = std::exchange(other.a_, nullptr);
    }
    return *this;
  }

  SAFEARRAY* get() const { return a_; }
  SAFEARRAY** put() {
    reset();
    return &a_;
  }
  [[nodiscard]] SAFEARRAY* detach() { return std::exchange(a_, nullptr); }
  void reset() {
    // a_ is nulled before the destroy, so a second reset does nothing. Any SafeArrayData on the
    // array must be gone by now, as a locked array is not destroyed.
    if (a_) SafeArrayDestroy(std::exchange(a_, nullptr));
  }
  explicit operator bool() const { return a_ != nullptr; }

 private:
  SAFEARRAY* a_ = nullptr;
};

// Access to a SAFEARRAY's elements for the lifetime of the object.
template <class T>
class SafeArrayData {
 public:
  explicit SafeArrayData(SAFEARRAY* a) : a_(a) {
    // A null data_ marks failed access, so the destructor unlocks only what was locked. T has to
    // match the element type; nothing checks it.
    if (a_ && FAILED(SafeArrayAccessData(a_, reinterpret_cast<void**>(&data_)))) data_ = nullptr;
  }
  ~SafeArrayData() {
    if (data_) SafeArrayUnaccessData(a_);
  }
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  T* data() const { return data_; }
  // Counts from 0 whatever the array's lower bound, without a range check; data() must be
  // non-null.
  T& operator[](size_t i) const { return data_[i]; }

 private:
  SAFEARRAY* a_;
  T* data_ = nullptr;
};

}  // namespace com
