/*
 * Answers COM activation: each CreateInstance call gets the shared server from the module, wraps
 * it in a new connection and returns the interface asked for.
 */
#include "drumlin/class_factory.h"

#include "drumlin/client_connection.h"
#include "drumlin/module.h"
#include "drumlin/opc_server.h"

namespace Du_REZ {

CDrumlinClassFactory& CDrumlinClassFactory::Instance() {
  static CDrumlinClassFactory factory;
  return factory;
}

STDMETHODIMP CDrumlinClassFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    // No AddRef is needed, since the counts of this static object are fixed at 1.
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP CDrumlinClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  com::ComPtr<COPCServer> server = CModule::Instance().EnsureServer();
  if (!server) return E_FAIL;
  // Each client its own connection to the one server object: its own browse position.
  com::ComPtr<COPCClientConnection> connection;
  // A C++ exception must not cross the COM boundary, so it becomes an HRESULT.
  try {
    connection = com::Make<COPCClientConnection>(std::move(server));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // The local reference ends on return, so a refused iid also frees the new connection.
  return connection->QueryInterface(iid, out);
}

STDMETHODIMP CDrumlinClassFactory::LockServer(BOOL) { return S_OK; }

}  // namespace Du_REZ
