// CDrumlinClassFactory: the class object registered for the server's CLSID while the host runs.
// It is static (it lives as long as the library) and hands every client a connection of its own
// to the one server object (COPCClientConnection).
#pragma once

#include <objbase.h>

namespace Du_REZ {

class CDrumlinClassFactory : public IClassFactory {
 public:
  static CDrumlinClassFactory& Instance();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  CDrumlinClassFactory() = default;
  virtual ~CDrumlinClassFactory() = default;
};

}  // namespace Du_REZ
