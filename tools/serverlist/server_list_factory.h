// ServerListFactory: the class object of the server list, registered with COM while the server
// runs. Every CreateInstance gives the client a ServerList of its own.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "tools/serverlist/server_life.h"

namespace serverlist {

class ServerListFactory : public IClassFactory {
 public:
  // Makes the object a client asked for and answers `iid` in `out`; the object keeps `use` for as
  // long as it lives.
  using MakeObject = HRESULT (*)(ServerLife::Use use, REFIID iid, void** out);

  // `make`: ServerList::Create; tests give a maker of their own.
  explicit ServerListFactory(ServerLife& life, MakeObject make = nullptr);

  // The factory lives as long as the process (one static instance): COM's references to it
  // are not counted.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // The creation holds the process from its first step, so that the process cannot end while a
  // client waits for its object; once the process is ending: CO_E_SERVER_STOPPING.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // A lock keeps the process alive like an object does.
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ServerLife& life_;
  const MakeObject make_;
};

}  // namespace serverlist
