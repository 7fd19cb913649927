// CInterfacePins: one stub of each short-lived interface the server hands out, kept while the class
// is registered (see platform/com/interface_pins.h for why). A client that releases the interface
// as soon as its call came back makes the stub go at the moment its call ends: a connection point
// after Advise, the class factory after CreateInstance, an enumerator after Next.
#pragma once

#include <objidl.h>

#include "platform/com/interface_pins.h"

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
  com::InterfacePins pins_;
  bool pinned_ = false;
};

}  // namespace Du_REZ
