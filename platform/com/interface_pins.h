// InterfacePins: one table-strong stub of each of a few interfaces, so that their RPC registrations
// stay in the process for as long as the pins are held.
//
// Wine's COM takes an interface's RPC registration away when the last stub of that interface in
// the process goes, and waits there, holding its registration lock, until that interface's calls
// have ended. A call that ends at that moment can miss the wake-up, and the wait then never ends,
// and with it every later activation and every call that hands out or takes back an interface.
// Interfaces whose stubs come and go while calls are on their way (a server's connection points and
// enumerators; a client's callback sinks, disconnected while the server is still calling them)
// stay registered with a stub of their own held here.
#pragma once

#include <objidl.h>

#include <vector>

#include "platform/com/com_ptr.h"

namespace com {

class InterfacePins {
 public:
  InterfacePins() = default;
  ~InterfacePins() { Unpin(); }
  InterfacePins(const InterfacePins&) = delete;
  InterfacePins& operator=(const InterfacePins&) = delete;

  // Marshals `iid` of `object` table-strong in this process. False when it could not (no marshaller
  // for the interface, no memory): the program works on, only without this protection.
  bool Pin(IUnknown* object, REFIID iid);
  // Releases every stub marshalled here.
  void Unpin();
  std::size_t size() const { return streams_.size(); }

 private:
  std::vector<ComPtr<IStream>> streams_;
};

}  // namespace com
