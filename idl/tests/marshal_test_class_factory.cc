/*
 * Creates a separate test server object for each activation and passes process locks on to
 * ServerLifetime.
 */
#include "idl/tests/marshal_test_class_factory.h"

#include "idl/tests/marshal_test_server.h"
#include "platform/com/server_lifetime.h"

namespace marshal_test {

STDMETHODIMP MarshalTestClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  used_ = true;
  com::ComPtr<MarshalTestServer> server = com::Make<MarshalTestServer>();
  // The client's reference comes from QueryInterface; the local one ends here, so an unsupported
  // iid leaves no object behind.
  return server->QueryInterface(iid, out);
}

STDMETHODIMP MarshalTestClassFactory::LockServer(BOOL lock) {
  if (lock) {
    com::ServerLifetime::AddRef();
  } else {
    com::ServerLifetime::Release();
  }
  return S_OK;
}

}  // namespace marshal_test
