// Task memory (CoTaskMemAlloc/CoTaskMemFree): what COM [out] parameters are allocated with.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <objbase.h>

namespace com {

// Owns one block of task memory.
template <class T>
class TaskMem {
 public:
  TaskMem() = default;
  explicit TaskMem(T* p) : p_(p) {}
  ~TaskMem() { reset(); }
  TaskMem(const TaskMem&) = delete;
  TaskMem& operator=(const TaskMem&) = delete;
  TaskMem(TaskMem&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TaskMem& operator=(TaskMem&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() { CoTaskMemFree(std::exchange(p_, nullptr)); }
  [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A copy of `s` in task memory, for an [out, string] parameter; null when memory runs out.
inline LPWSTR CoTaskStrDup(std::wstring_view s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(wchar_t));
  p[s.size()] = L'\0';
  return p;
}

// Allocates `count` elements of task memory, zeroed; null when memory runs out.
template <class T>
T* CoTaskAlloc(size_t count) {
  if (count == 0) count = 1;
  auto* p = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (p) std::memset(static_cast<void*>(p), 0, count * sizeof(T));
  return p;
}

}  // namespace com
