// CInterfacePins: one stub of each short-lived interface the server hands out, kept while the class
// is registered.
//
// Wine's COM takes an interface's RPC registration away when the last stub of that interface in
// the process goes, and waits there, holding its registration lock, until that interface's calls
// have ended. A call that ends at that moment can miss the wake-up: a client that releases the
// interface as soon as its call came back does exactly that (a connection point after Advise, the
// class factory after CreateInstance, an enumerator after Next). The wait then never ends, and with
// it every later activation and every call that hands out an interface. With a stub of its own kept
// for each of these interfaces, their registrations never go.
#pragma once

#include <objidl.h>

#include <vector>

#include "platform/com/com_ptr.h"

namespace Du_REZ {

class CInterfacePins {
 public:
  CInterfacePins() = default;
  ~CInterfacePins() { Unpin(); }
  CInterfacePins(const CInterfacePins&) = delete;
  CInterfacePins& operator=(const CInterfacePins&) = delete;

  // Marshals the pins (table-strong, in this process); `factory` is the registered class object.
  // Holds none of the server process's references. A second call does nothing.
  void Pin(IClassFactory* factory);
  // Releases the marshalled stubs.
  void Unpin();

 private:
  void Marshal(IUnknown* object, REFIID iid);

  std::vector<com::ComPtr<IStream>> streams_;
  bool pinned_ = false;
};

}  // namespace Du_REZ
