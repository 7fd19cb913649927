/*
 * Supplies the inert sinks behind the callback pins and sets the pins up. The sinks ignore their
 * arguments and keep no state of their own; Pin makes one of each kind and hands it to pins_ with
 * the ID of the interface it stands for.
 */
#include "gateway/opcclient/callback_pins.h"

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_object.h"

namespace opcclient {
namespace {

// Sinks that take every call and do nothing: no server is ever given them.
class CInertDataCallback : public com::ComObject<IOPCDataCallback> {
 public:
  STDMETHODIMP OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*,
                            FILETIME*, HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                              WORD*, FILETIME*, HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
};

class CInertShutdown : public com::ComObject<IOPCShutdown> {
 public:
  STDMETHODIMP ShutdownRequest(LPCWSTR) override { return S_OK; }
};

class CInertAdviseSink : public com::ComObject<IAdviseSink> {
 public:
  STDMETHODIMP_(void) OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  STDMETHODIMP_(void) OnViewChange(DWORD, LONG) override {}
  STDMETHODIMP_(void) OnRename(IMoniker*) override {}
  STDMETHODIMP_(void) OnSave() override {}
  STDMETHODIMP_(void) OnClose() override {}
};

}  // namespace

void CKCallbackPins::Pin() {
  // One pin held is enough to make a further call do nothing, so pins are not doubled. This goes
  // for an incomplete set too: when making the shutdown sink throws, the data callback's pin
  // stays, the advise sink is not tried, and size() tells how far it got.
  if (pins_.size() != 0) return;
  try {
    pins_.Pin(com::Make<CInertDataCallback>()->GetUnknown(), IID_IOPCDataCallback);
    pins_.Pin(com::Make<CInertShutdown>()->GetUnknown(), IID_IOPCShutdown);
    pins_.Pin(com::Make<CInertAdviseSink>()->GetUnknown(), IID_IAdviseSink);
  } catch (...) {
    // Without memory for a pin the gateway still works, only without this protection.
  }
}

}  // namespace opcclient
