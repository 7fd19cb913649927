/*
 * Turns COM's creation and lock calls into uses of ServerLife: a creation takes one and passes it
 * to the object it makes, while LockServer counts with bare Enter and Leave calls.
 */
#include "tools/serverlist/server_list_factory.h"

#include "tools/serverlist/server_list.h"

namespace serverlist {

ServerListFactory::ServerListFactory(ServerLife& life, MakeObject make)
    : life_(life), make_(make ? make : &ServerList::Create) {}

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
  ServerLife::Use use = life_.TryUse();
  if (!use) return CO_E_SERVER_STOPPING;
  return make_(std::move(use), iid, out);
}

STDMETHODIMP ServerListFactory::LockServer(BOOL lock) {
  if (!lock) {
    // Leave lowers the count without a check, so each unlock must match a lock that returned S_OK.
    life_.Leave();
    return S_OK;
  }
  return life_.Enter() ? S_OK : CO_E_SERVER_STOPPING;
}

}  // namespace serverlist
