// ComObject<Interfaces...>: the base of our COM objects.
//
// Thread-safe reference counting and a table-driven QueryInterface that answers IUnknown and the
// listed interfaces in the order they are listed (the first listed interface also serves
// IUnknown, so identity is stable). The count starts at 0; Make<T>() hands out the first
// reference. Release deletes the object when the count reaches zero.
//
// A listed type may be an implementation mixin (for example ConnectionPointContainer) that names
// the interface it implements as `using Interface = ...;`.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include <unknwn.h>

#include "platform/com/com_ptr.h"

namespace com {

template <class T, class = void>
struct InterfaceOf {
  using type = T;
};
template <class T>
struct InterfaceOf<T, std::void_t<typename T::Interface>> {
  using type = typename T::Interface;
};

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // The IUnknown of this object (the first listed interface).
  IUnknown* GetUnknown() { return static_cast<typename InterfaceOf<First>::type*>(this); }

 protected:
  virtual ~ComObject() = default;

  // Answers IUnknown and the listed interfaces; E_POINTER for a null out pointer.
  HRESULT QueryInterfaceFromTable(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = GetUnknown();
    } else {
      Find<First, Rest...>(iid, out);
    }
    if (!*out) return E_NOINTERFACE;
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
  }

 private:
  template <class I, class... More>
  void Find(REFIID iid, void** out) {
    using Interface = typename InterfaceOf<I>::type;
    if (IsEqualIID(iid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(static_cast<I*>(this));
      return;
    }
    if constexpr (sizeof...(More) > 0) Find<More...>(iid, out);
  }

  std::atomic<ULONG> references_{0};
};

// Creates a COM object and hands out its first reference.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace com
