// IKShutdownSink: the IOPCShutdown sink advised on a connected server. It knows its server record
// by handle, not by pointer, so a request that arrives after the record was deleted finds nothing.
#pragma once

#include "idl/opccomn.h"
#include "platform/com/com_object.h"

namespace opcclient {

class IKShutdownSink : public com::ComObject<IOPCShutdown> {
 public:
  explicit IKShutdownSink(DWORD serverHandle);
  ~IKShutdownSink() override;
  // Sinks not yet destroyed in this process: one a server still holds shows here.
  static long LiveCount();

  // E_INVALIDARG for a null out pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  // Logs 15012 and posts the disconnect to the main window; returns at once.
  STDMETHODIMP ShutdownRequest(LPCWSTR reason) override;

 private:
  const DWORD serverHandle_;
};

}  // namespace opcclient
