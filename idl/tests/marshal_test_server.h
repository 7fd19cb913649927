// MarshalTestServer: the COM object of the marshalling test server (a LocalServer32 executable).
//
// It implements the OPC interfaces whose methods return strings, arrays and VARIANTs, answering
// the fixed values of marshal_test_contract.h, so that a client in another process can check that
// everything survives our proxy/stub. Methods the test does not need return E_NOTIMPL with their
// [out] pointers cleared (the stub marshals them whatever the result).
//
// Threads: COM calls arrive on any RPC thread of the multithreaded apartment. The shutdown notice
// and the data change of a refresh are sent from a worker thread of the object (`notifier_`), as
// a real server sends them; the destructor joins it.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/tests/item_attributes_enumerator.h"
#include "idl/tests/marshal_test_contract.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/server_lifetime.h"
#include "platform/com/variant.h"

namespace marshal_test {

class MarshalTestServer
    : public com::ComObject<IOPCServer, IOPCCommon, IOPCBrowseServerAddressSpace,
                            IOPCGroupStateMgt, IOPCServerList, IOPCSyncIO, IOPCAsyncIO2,
                            IOPCItemMgt, IOPCItemProperties, com::ConnectionPointContainer> {
 public:
  MarshalTestServer();

  // IOPCServer
  STDMETHODIMP AddGroup(LPCWSTR name, BOOL active, DWORD requested_rate, OPCHANDLE client_group,
                        LONG* time_bias, FLOAT* deadband, DWORD lcid, OPCHANDLE* server_group,
                        DWORD* revised_rate, REFIID iid, LPUNKNOWN* group) override;
  STDMETHODIMP GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override;
  STDMETHODIMP GetGroupByName(LPCWSTR name, REFIID iid, LPUNKNOWN* group) override;
  STDMETHODIMP GetStatus(OPCSERVERSTATUS** status) override;
  STDMETHODIMP RemoveGroup(OPCHANDLE server_group, BOOL force) override;
  STDMETHODIMP CreateGroupEnumerator(OPCENUMSCOPE scope, REFIID iid, LPUNKNOWN* groups) override;

  // IOPCCommon
  STDMETHODIMP SetLocaleID(LCID lcid) override;
  STDMETHODIMP GetLocaleID(LCID* lcid) override;
  STDMETHODIMP QueryAvailableLocaleIDs(DWORD* count, LCID** lcids) override;
  STDMETHODIMP GetErrorString(HRESULT error, LPWSTR* text) override;
  STDMETHODIMP SetClientName(LPCWSTR name) override;

  // IOPCBrowseServerAddressSpace
  STDMETHODIMP QueryOrganization(OPCNAMESPACETYPE* type) override;
  STDMETHODIMP ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR position) override;
  STDMETHODIMP BrowseOPCItemIDs(OPCBROWSETYPE filter_type, LPCWSTR filter, VARTYPE type_filter,
                                DWORD rights_filter, LPENUMSTRING* ids) override;
  STDMETHODIMP GetItemID(LPWSTR item_data_id, LPWSTR* item_id) override;
  STDMETHODIMP BrowseAccessPaths(LPCWSTR item_id, LPENUMSTRING* paths) override;

  // IOPCGroupStateMgt
  STDMETHODIMP GetState(DWORD* update_rate, BOOL* active, LPWSTR* name, LONG* time_bias,
                        FLOAT* deadband, DWORD* lcid, OPCHANDLE* client_group,
                        OPCHANDLE* server_group) override;
  STDMETHODIMP SetState(DWORD* requested_rate, DWORD* revised_rate, BOOL* active,
                        LONG* time_bias, FLOAT* deadband, DWORD* lcid,
                        OPCHANDLE* client_group) override;
  STDMETHODIMP SetName(LPCWSTR name) override;
  STDMETHODIMP CloneGroup(LPCWSTR name, REFIID iid, LPUNKNOWN* group) override;

  // IOPCServerList
  STDMETHODIMP EnumClassesOfCategories(ULONG implemented_count, CATID implemented[],
                                       ULONG required_count, CATID required[],
                                       IEnumGUID** clsids) override;
  STDMETHODIMP GetClassDetails(REFCLSID clsid, LPOLESTR* prog_id, LPOLESTR* user_type) override;
  STDMETHODIMP CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid) override;

  // IOPCSyncIO: Write keeps each value under its server handle, Read gives it back.
  STDMETHODIMP Read(OPCDATASOURCE source, DWORD count, OPCHANDLE* handles,
                    OPCITEMSTATE** values, HRESULT** errors) override;
  STDMETHODIMP Write(DWORD count, OPCHANDLE* handles, VARIANT* values, HRESULT** errors) override;

  // IOPCAsyncIO2: Refresh2 sends the written values to the IOPCDataCallback sinks.
  STDMETHODIMP Read(DWORD count, OPCHANDLE* handles, DWORD transaction, DWORD* cancel_id,
                    HRESULT** errors) override;
  STDMETHODIMP Write(DWORD count, OPCHANDLE* handles, VARIANT* values, DWORD transaction,
                     DWORD* cancel_id, HRESULT** errors) override;
  STDMETHODIMP Refresh2(OPCDATASOURCE source, DWORD transaction, DWORD* cancel_id) override;
  STDMETHODIMP Cancel2(DWORD cancel_id) override;
  STDMETHODIMP SetEnable(BOOL enable) override;
  STDMETHODIMP GetEnable(BOOL* enable) override;

  // IOPCItemMgt: AddItems and CreateEnumerator.
  STDMETHODIMP AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results,
                        HRESULT** errors) override;
  STDMETHODIMP ValidateItems(DWORD count, OPCITEMDEF* items, BOOL blob_update,
                             OPCITEMRESULT** results, HRESULT** errors) override;
  STDMETHODIMP RemoveItems(DWORD count, OPCHANDLE* handles, HRESULT** errors) override;
  STDMETHODIMP SetActiveState(DWORD count, OPCHANDLE* handles, BOOL active,
                              HRESULT** errors) override;
  STDMETHODIMP SetClientHandles(DWORD count, OPCHANDLE* handles, OPCHANDLE* client_handles,
                                HRESULT** errors) override;
  STDMETHODIMP SetDatatypes(DWORD count, OPCHANDLE* handles, VARTYPE* types,
                            HRESULT** errors) override;
  STDMETHODIMP CreateEnumerator(REFIID iid, LPUNKNOWN* enumerator) override;

  // IOPCItemProperties
  STDMETHODIMP QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids,
                                        LPWSTR** descriptions, VARTYPE** types) override;
  STDMETHODIMP GetItemProperties(LPWSTR item_id, DWORD count, DWORD* ids, VARIANT** values,
                                 HRESULT** errors) override;
  STDMETHODIMP LookupItemIDs(LPWSTR item_id, DWORD count, DWORD* ids, LPWSTR** item_ids,
                             HRESULT** errors) override;

 protected:
  ~MarshalTestServer() override;

 private:
  // Runs `work` on the notifier thread, after the previous notice has gone out.
  template <class Work>
  void Notify(Work work);

  // Declared first, so it is released last: the process may end as soon as it goes.
  com::ServerProcessReference process_reference_;
  com::ConnectionPoint& shutdown_point_;
  com::ConnectionPoint& data_point_;

  std::mutex mutex_;  // guards the members below
  LCID locale_ = LOCALE_SYSTEM_DEFAULT;
  std::map<OPCHANDLE, com::Variant> written_;
  std::vector<TestItem> items_;
  OPCHANDLE next_item_handle_ = kFirstItemHandle;
  std::thread notifier_;
};

}  // namespace marshal_test
