// COPCServer: the OPC DA 2.0 server object. One per process at a time, shared by every client
// (each client reaches it through a COPCClientConnection of its own, which keeps that client's
// browse position), so groups, group names and group handles are seen by all clients alike. It
// owns the data manager and the groups, and holds the IOPCShutdown connections of every client.
// Free-threaded: client calls enter directly.
#pragma once

#include <map>
#include <string>

#include "idl/opcda.h"
#include "idl/opccomn.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/server_lifetime.h"
#include "drumlin/data_manager.h"
#include "drumlin/error_info.h"
#include "drumlin/threading_object.h"

class COPCGroup;

class COPCServer : public com::ComObject<IOPCCommon, IOPCServer, IOPCItemProperties,
                                         AG_IErrorInfoImpl, com::ConnectionPointContainer> {
 public:
  COPCServer();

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

  // IOPCItemProperties: not supported; each call leaves one diagnostic line on stdout.
  STDMETHODIMP QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                        LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) override;
  STDMETHODIMP GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                 VARIANT** ppvData, HRESULT** ppErrors) override;
  STDMETHODIMP LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                             LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) override;

  // Sends ShutdownRequest(reason) to every connected IOPCShutdown sink, in connection order,
  // without holding the connection point's lock during the calls.
  void FireShutdown(const std::wstring& reason);
  void SetServerState(OPCSERVERSTATE state);
  opcData::COPCDataManager& DataManager() { return data_manager_; }
  size_t GroupCount();
  // The IOPCShutdown connections; each client connection shows them through its own point.
  const com::ConnectionPoint& ShutdownPoint() const { return shutdown_point_; }
  // How many live objects of the library OPC clients hold now (connections, groups, enumerators):
  // every live object holds one process reference, and of those this object and the groups
  // that only it holds are the library's own.
  LONG ClientHeldObjects();

 private:
  ~COPCServer() override;

  com::ServerProcessReference process_reference_;
  com::ConnectionPoint& shutdown_point_;

  // Declared before the groups: it must outlive them, since a group unadvises itself from it
  // when it goes.
  opcData::COPCDataManager data_manager_;

  thread::CCriticalSection server_lock_;  // taken by every IOPCServer method; guards the below
  OPCSERVERSTATUS status_ = {};
  std::map<OPCHANDLE, COPCGroup*> groups_;  // server group handle -> group (one reference each)
  std::map<std::string, OPCHANDLE> group_names_;  // group name (UTF-8) -> server group handle
  OPCHANDLE next_group_handle_ = 1;

  std::atomic<LCID> locale_{LOCALE_SYSTEM_DEFAULT};
  std::mutex client_name_lock_;
  std::string client_name_;
};
