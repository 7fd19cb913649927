// ComPtr<T>: owns one reference to a COM interface.
#pragma once

#include <utility>

#include <unknwn.h>

namespace com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : p_(p) { AddRefIf(); }
  ComPtr(const ComPtr& other) : p_(other.p_) { AddRefIf(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) : p_(other.get()) { AddRefIf(); }
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      ComPtr copy(other);
      swap(copy);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Releases what is held and hands out the address for an [out] parameter.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Adopts a reference the caller already owns.
  void attach(T* p) {
    reset();
    p_ = p;
  }
  // Gives up ownership without releasing.
  [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }
  // Hands out a new reference, as for an [out] parameter of our own.
  template <class U>
  void copy_to(U** out) const {
    *out = p_;
    if (p_) p_->AddRef();
  }

  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(__uuidof(U), out->put_void());
  }
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(__uuidof(U), out.put_void());
    return out;
  }

  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  void AddRefIf() {
    if (p_) p_->AddRef();
  }
  T* p_ = nullptr;
};

}  // namespace com
