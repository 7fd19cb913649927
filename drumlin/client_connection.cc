/*
 * Forwards the calls of one client to the server object that all connections share. Arguments,
 * output pointers and HRESULTs pass through unchanged, so checks and allocations happen in the
 * shared object. Browsing is not forwarded: it comes from the inherited COPCBrowser. The
 * constructor stores the server reference and publishes the shared shutdown point; after that the
 * methods need no particular order.
 */
#include "drumlin/client_connection.h"

#include "drumlin/opc_server.h"

// The parameter is empty once moved from, so the body must go through server_.
COPCClientConnection::COPCClientConnection(com::ComPtr<COPCServer> server) : server_(std::move(server)) {
  // The point belongs to the shared object, so server_ must keep that object alive as long as this
  // container lists it.
  AddConnectionPoint(server_->ShutdownPoint(), com::ProcessHold::kServer);
}

// Defined here because the header only forward-declares COPCServer, and releasing server_ needs
// the full type. Members go in reverse order, so server_ is released before process_reference_.
COPCClientConnection::~COPCClientConnection() = default;

// IOPCServer --------------------------------------------------------------------------------

STDMETHODIMP COPCClientConnection::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                            OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                            DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                            REFIID riid, LPUNKNOWN* ppUnk) {
  // riid and ppUnk concern the group, not this connection: the interface returned comes from the
  // shared object.
  return server_->AddGroup(szName, bActive, dwRequestedUpdateRate, hClientGroup, pTimeBias, pPercentDeadband,
                           dwLCID, phServerGroup, pRevisedUpdateRate, riid, ppUnk);
}

// This IOPCServer overload takes the locale from the caller; the IOPCCommon one below has no
// locale argument.
STDMETHODIMP COPCClientConnection::GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) {
  return server_->GetErrorString(dwError, dwLocale, ppString);
}

STDMETHODIMP COPCClientConnection::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
  return server_->GetGroupByName(szName, riid, ppUnk);
}

STDMETHODIMP COPCClientConnection::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
  return server_->GetStatus(ppServerStatus);
}

// hServerGroup is the handle that AddGroup returned in phServerGroup, not the client's own
// hClientGroup.
STDMETHODIMP COPCClientConnection::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  return server_->RemoveGroup(hServerGroup, bForce);
}

STDMETHODIMP COPCClientConnection::CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) {
  return server_->CreateGroupEnumerator(dwScope, riid, ppUnk);
}

// IOPCCommon --------------------------------------------------------------------------------

STDMETHODIMP COPCClientConnection::SetLocaleID(LCID dwLcid) { return server_->SetLocaleID(dwLcid); }

// No locale is kept per connection: SetLocaleID and this call both reach the same shared object.
STDMETHODIMP COPCClientConnection::GetLocaleID(LCID* pdwLcid) { return server_->GetLocaleID(pdwLcid); }

STDMETHODIMP COPCClientConnection::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) {
  return server_->QueryAvailableLocaleIDs(pdwCount, pdwLcid);
}

STDMETHODIMP COPCClientConnection::GetErrorString(HRESULT dwError, LPWSTR* ppString) {
  return server_->GetErrorString(dwError, ppString);
}

// The name goes to the shared object too; this connection keeps no copy.
STDMETHODIMP COPCClientConnection::SetClientName(LPCWSTR szName) { return server_->SetClientName(szName); }

// IOPCItemProperties --------------------------------------------------------------------------

STDMETHODIMP COPCClientConnection::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                                            LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) {
  return server_->QueryAvailableProperties(szItemID, pdwCount, ppPropertyIDs, ppDescriptions, ppvtDataTypes);
}

// The result arrays go straight from the shared object to the caller, so there is nothing to free
// here.
STDMETHODIMP COPCClientConnection::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                     VARIANT** ppvData, HRESULT** ppErrors) {
  return server_->GetItemProperties(szItemID, dwCount, pdwPropertyIDs, ppvData, ppErrors);
}

STDMETHODIMP COPCClientConnection::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                 LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) {
  return server_->LookupItemIDs(szItemID, dwCount, pdwPropertyIDs, ppszNewItemIDs, ppErrors);
}

// IErrorInfo --------------------------------------------------------------------------------

STDMETHODIMP COPCClientConnection::GetGUID(GUID* guid) { return server_->GetGUID(guid); }

// The error details are read from the shared object, where the forwarded calls ran.
STDMETHODIMP COPCClientConnection::GetSource(BSTR* source) { return server_->GetSource(source); }

STDMETHODIMP COPCClientConnection::GetDescription(BSTR* description) {
  return server_->GetDescription(description);
}

STDMETHODIMP COPCClientConnection::GetHelpFile(BSTR* helpFile) { return server_->GetHelpFile(helpFile); }

STDMETHODIMP COPCClientConnection::GetHelpContext(DWORD* helpContext) {
  return server_->GetHelpContext(helpContext);
}
