// Enumerators over a copied vector: IEnumString, IEnumUnknown, IEnumConnections,
// IEnumConnectionPoints. The items are copied once when the enumerator is made; clones share
// that copy and start at the position of their original.
//
// Next hands out copies (task-memory strings, new references) and answers S_FALSE when fewer
// than the asked count were left; a null fetched-count pointer is allowed only for one item.
// Skip answers S_FALSE when it ran past the end.
//
// Made with ProcessHold::kServer (by a server's objects), an enumerator and each of its clones
// hold one server-process reference while they live: a client that keeps only an enumerator
// keeps the server with it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ocidl.h>
#include <objidl.h>

#include "platform/com/com_object.h"
#include "platform/com/server_lifetime.h"
#include "platform/com/task_memory.h"

namespace com {

template <class IEnum, class Item, class Traits>
class CopyEnumerator : public ComObject<IEnum> {
 public:
  using Out = typename Traits::Out;

  explicit CopyEnumerator(std::vector<Item> items, ProcessHold hold = ProcessHold::kNone)
      : process_reference_(hold), items_(std::make_shared<const std::vector<Item>>(std::move(items))) {}

  STDMETHODIMP Next(ULONG count, Out* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    if (count != 1 && !fetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG n = 0;
    while (n < count && position_ < items_->size()) {
      out[n] = Traits::Copy((*items_)[position_]);
      ++n;
      ++position_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t left = items_->size() - position_;
    if (count > left) {
      position_ = items_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    auto* copy = new CopyEnumerator(items_, process_reference_.hold());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      copy->position_ = position_;
    }
    copy->AddRef();
    *out = copy;
    return S_OK;
  }

 private:
  CopyEnumerator(std::shared_ptr<const std::vector<Item>> items, ProcessHold hold)
      : process_reference_(hold), items_(std::move(items)) {}

  OptionalServerProcessReference process_reference_;
  std::shared_ptr<const std::vector<Item>> items_;
  std::mutex mutex_;  // guards position_
  size_t position_ = 0;
};

struct StringCopy {
  using Out = LPOLESTR;
  static LPOLESTR Copy(const std::wstring& s) { return CoTaskStrDup(s); }
};

template <class I>
struct InterfaceCopy {
  using Out = I*;
  static I* Copy(const ComPtr<I>& p) {
    if (p) p->AddRef();
    return p.get();
  }
};

struct ConnectDataCopy {
  using Out = CONNECTDATA;
  static CONNECTDATA Copy(const std::pair<ComPtr<IUnknown>, DWORD>& c) {
    if (c.first) c.first->AddRef();
    return CONNECTDATA{c.first.get(), c.second};
  }
};

using EnumString = CopyEnumerator<IEnumString, std::wstring, StringCopy>;
using EnumUnknown = CopyEnumerator<IEnumUnknown, ComPtr<IUnknown>, InterfaceCopy<IUnknown>>;
using EnumConnections =
    CopyEnumerator<IEnumConnections, std::pair<ComPtr<IUnknown>, DWORD>, ConnectDataCopy>;
using EnumConnectionPoints =
    CopyEnumerator<IEnumConnectionPoints, ComPtr<IConnectionPoint>, InterfaceCopy<IConnectionPoint>>;

}  // namespace com
