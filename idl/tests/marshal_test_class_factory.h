// The class object of the marshalling test server: makes one MarshalTestServer per activation.
// Locks hold the server process (CoAddRefServerProcess), as the objects do.
#pragma once

#include <unknwn.h>

#include <atomic>

#include "platform/com/com_object.h"

namespace marshal_test {

class MarshalTestClassFactory : public com::ComObject<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  STDMETHODIMP LockServer(BOOL lock) override;

  // Whether a client has created an object yet.
  bool used() const { return used_; }

 private:
  std::atomic<bool> used_{false};
};

}  // namespace marshal_test
