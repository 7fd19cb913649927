// Scoped Win32 handles: every kernel handle, find handle, window and GDI object the programs open is
// owned by one of these, so no CloseHandle, FindClose, DestroyWindow or DeleteObject is written by
// hand outside this folder.
//
// ScopedResource<Traits> owns one value of Traits::Type. `put()` releases what is held before it
// hands out the address, like ComPtr; `release()` gives the value away; `reset(v)` adopts v.
#pragma once

#include <utility>

#include <windows.h>

namespace win {

template <class Traits>
class ScopedResource {
 public:
  using Type = typename Traits::Type;

  ScopedResource() = default;
  explicit ScopedResource(Type value) : value_(value) {}
  ScopedResource(ScopedResource&& other) noexcept : value_(other.release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;
  ~ScopedResource() { reset(); }

  Type get() const { return value_; }
  bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }

  // Closes what is held and adopts `value`.
  void reset(Type value = Traits::Invalid()) {
    Type old = std::exchange(value_, value);
    if (Traits::IsValid(old)) Traits::Close(old);
  }
  // Gives the value to the caller, who closes it.
  [[nodiscard]] Type release() { return std::exchange(value_, Traits::Invalid()); }
  // Closes what is held and hands out the address for an [out] parameter.
  Type* put() {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

// Kernel handles (events, threads, processes, mutexes, files, pipes). Both null and
// INVALID_HANDLE_VALUE mean "none": CreateFile returns the one, the other functions the other.
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
using ScopedHandle = ScopedResource<KernelHandleTraits>;

struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};
using ScopedFindHandle = ScopedResource<FindHandleTraits>;

struct WindowTraits {
  using Type = HWND;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::DestroyWindow(h); }
};
// A window destroyed with its owner; only on the thread that created it.
using ScopedWindow = ScopedResource<WindowTraits>;

struct GdiObjectTraits {
  using Type = HGDIOBJ;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::DeleteObject(h); }
};
using ScopedGdiObject = ScopedResource<GdiObjectTraits>;

struct MenuTraits {
  using Type = HMENU;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::DestroyMenu(h); }
};
using ScopedMenu = ScopedResource<MenuTraits>;

struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
using ScopedRegistryKey = ScopedResource<RegistryKeyTraits>;

// An unnamed event; null when it cannot be made.
inline ScopedHandle MakeEvent(bool manualReset = true, bool initialState = false) {
  return ScopedHandle(::CreateEventW(nullptr, manualReset, initialState, nullptr));
}

}  // namespace win
