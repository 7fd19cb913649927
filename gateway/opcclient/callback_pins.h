// CKCallbackPins: while the gateway runs, one stub of each callback interface it offers OPC servers
// (IOPCDataCallback, IOPCShutdown, IAdviseSink), on inert sinks of its own.
//
// The gateway disconnects a group's sinks when it lets the group go, also while the server is still
// calling them: a server that is shutting down goes on sending OnDataChange until its groups are
// gone. Without a pin, the last sink of an interface takes that interface's registration with it
// in the middle of those calls, and under Wine the process can stop there for good (see
// platform/com/interface_pins.h): the gateway hangs, and the server, waiting for its callbacks to
// end, cannot stop either.
#pragma once

#include "platform/com/interface_pins.h"

namespace opcclient {

class CKCallbackPins {
 public:
  // Call on a thread in the multithreaded apartment, once the proxy/stub is registered.
  void Pin();
  void Unpin() { pins_.Unpin(); }
  // How many of the three interfaces are pinned.
  std::size_t size() const { return pins_.size(); }

 private:
  com::InterfacePins pins_;
};

}  // namespace opcclient
