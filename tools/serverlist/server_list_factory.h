// ServerListFactory: the class object of the server list, registered with COM while the server
// runs. Every CreateInstance gives the client a ServerList of its own.
#pragma once

#include <atomic>

#include <windows.h>
#include <unknwn.h>

namespace serverlist {

class ServerListFactory : public IClassFactory {
 public:
  // The factory lives as long as the process (one static instance): COM's references to it
  // are not counted.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  // A lock keeps the process alive like an object does.
  STDMETHODIMP LockServer(BOOL lock) override;

  // How many server lists were handed out (or locks taken) since start.
  long InstancesCreated() const { return created_.load(); }

 private:
  std::atomic<long> created_{0};
};

}  // namespace serverlist
