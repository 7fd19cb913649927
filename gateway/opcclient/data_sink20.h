// IKDataSink20: the OPC 2.0 data-change sink of one group (IOPCDataCallback). Values, qualities
// and time stamps go straight into the item records named by the client handles; a handle that
// denotes no live item (deleted meanwhile) is skipped.
#pragma once

#include "idl/opcda.h"
#include "platform/com/com_object.h"

namespace opcclient {

class IKDataSink20 : public com::ComObject<IOPCDataCallback> {
 public:
  IKDataSink20();
  ~IKDataSink20() override;
  // Sinks not yet destroyed in this process: one a server still holds shows here.
  static long LiveCount();

  // E_INVALIDARG for a null out pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;

  STDMETHODIMP OnDataChange(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                            HRESULT masterError, DWORD count, OPCHANDLE* items, VARIANT* values,
                            WORD* qualities, FILETIME* timestamps, HRESULT* errors) override;
  STDMETHODIMP OnReadComplete(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                              HRESULT masterError, DWORD count, OPCHANDLE* items, VARIANT* values,
                              WORD* qualities, FILETIME* timestamps, HRESULT* errors) override;
  STDMETHODIMP OnWriteComplete(DWORD transactionId, OPCHANDLE group, HRESULT masterError,
                               DWORD count, OPCHANDLE* items, HRESULT* errors) override;
  STDMETHODIMP OnCancelComplete(DWORD transactionId, OPCHANDLE group) override;
};

}  // namespace opcclient
