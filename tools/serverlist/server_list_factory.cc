#include "tools/serverlist/server_list_factory.h"

#include <new>

#include "platform/com/server_lifetime.h"
#include "tools/serverlist/server_list.h"

namespace serverlist {

STDMETHODIMP ServerListFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP ServerListFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ++created_;  // before the object exists, so the idle check in main never misses a client
  auto* list = new (std::nothrow) ServerList();
  if (!list) return E_OUTOFMEMORY;
  // Hold one reference across the query so a refused interface deletes the object.
  list->AddRef();
  const HRESULT hr = list->QueryInterface(iid, out);
  list->Release();
  return hr;
}

STDMETHODIMP ServerListFactory::LockServer(BOOL lock) {
  if (lock) {
    ++created_;
    com::ServerLifetime::AddRef();
  } else {
    com::ServerLifetime::Release();
  }
  return S_OK;
}

}  // namespace serverlist
