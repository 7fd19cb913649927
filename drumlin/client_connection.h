// COPCClientConnection: what one client gets from the class factory. It is the client's view of
// the one shared server object (COPCServer): it owns this client's browse position and passes
// every other call to the shared object, so groups, group names, the server state and the
// shutdown notice stay common to all clients.
//
// A COM identity of its own per client is the point: COM keeps one interface stub per object and
// interface, so a browser reached through the shared object would be one browser for every
// remote client. Every interface answered here is this object's own (QueryInterface from any of
// them gives the same IUnknown), the IOPCShutdown connection point included: it shows the shared
// object's sinks through this container.
//
// Free-threaded, no state besides the browse position (COPCBrowser guards it).
#pragma once

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/server_lifetime.h"
#include "drumlin/opc_browser.h"

class COPCServer;

class COPCClientConnection : public com::ComObject<IOPCCommon, IOPCServer, IOPCItemProperties, COPCBrowser,
                                                   IErrorInfo, com::ConnectionPointContainer> {
 public:
  explicit COPCClientConnection(com::ComPtr<COPCServer> server);

  // IOPCServer
  STDMETHODIMP AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                        OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                        DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                        REFIID riid, LPUNKNOWN* ppUnk) override;
  STDMETHODIMP GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
  STDMETHODIMP GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
  STDMETHODIMP GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
  STDMETHODIMP RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
  STDMETHODIMP CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override;

  // IOPCCommon
  STDMETHODIMP SetLocaleID(LCID dwLcid) override;
  STDMETHODIMP GetLocaleID(LCID* pdwLcid) override;
  STDMETHODIMP QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) override;
  STDMETHODIMP GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
  STDMETHODIMP SetClientName(LPCWSTR szName) override;

  // IOPCItemProperties
  STDMETHODIMP QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                        LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) override;
  STDMETHODIMP GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                 VARIANT** ppvData, HRESULT** ppErrors) override;
  STDMETHODIMP LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                             LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) override;

  // IErrorInfo
  STDMETHODIMP GetGUID(GUID* guid) override;
  STDMETHODIMP GetSource(BSTR* source) override;
  STDMETHODIMP GetDescription(BSTR* description) override;
  STDMETHODIMP GetHelpFile(BSTR* helpFile) override;
  STDMETHODIMP GetHelpContext(DWORD* helpContext) override;

 private:
  ~COPCClientConnection() override;

  com::ServerProcessReference process_reference_;
  const com::ComPtr<COPCServer> server_;
};
