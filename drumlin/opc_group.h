// COPCGroup: one OPC group of one client (visible to all clients of the shared server object).
// It is also a customer of the server's data manager: it subscribes to the tag handles of its
// items, keeps their last values, and on its update timer sends the values that changed to every
// connected IOPCDataCallback sink. Client writes go the other way, as records with the client
// source mark, to the data manager and from there to every customer, the write translator
// (and so the host) among them.
//
// Threads: client calls (any COM thread), the customer worker (cache and changed map), the update
// timer (the cycle). Lock order, outermost first: item lock -> read-request lock; item lock ->
// the customer's cache lock. OnDataChange is called with no lock held.
#pragma once

#include <map>
#include <set>
#include <string>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/server_lifetime.h"
#include "drumlin/data_customer.h"
#include "drumlin/error_info.h"
#include "drumlin/win32_timer.h"

class COPCGroup : public com::ComObject<IOPCItemMgt, IOPCGroupStateMgt, AG_IErrorInfoImpl,
                                        com::ConnectionPointContainer, IOPCSyncIO, IOPCAsyncIO2>,
                  public opcData::COPCDataCustomer {
 public:
  static constexpr DWORD kFastestRateMs = 100;

  COPCGroup(const std::string& name, FLOAT percentDeadband, LCID locale);

  // IOPCGroupStateMgt
  STDMETHODIMP GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                        FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                        OPCHANDLE* phServerGroup) override;
  STDMETHODIMP SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                        LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                        OPCHANDLE* phClientGroup) override;
  STDMETHODIMP SetName(LPCWSTR szName) override;
  STDMETHODIMP CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;

  // IOPCItemMgt
  STDMETHODIMP AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                        HRESULT** ppErrors) override;
  STDMETHODIMP ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                             OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override;
  STDMETHODIMP RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
  STDMETHODIMP SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                              HRESULT** ppErrors) override;
  STDMETHODIMP SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                HRESULT** ppErrors) override;
  STDMETHODIMP SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                            HRESULT** ppErrors) override;
  STDMETHODIMP CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) override;

  // IOPCSyncIO
  STDMETHODIMP Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                    OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
  STDMETHODIMP Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                     HRESULT** ppErrors) override;

  // IOPCAsyncIO2
  STDMETHODIMP Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                    HRESULT** ppErrors) override;
  STDMETHODIMP Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                     DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override;
  STDMETHODIMP Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
  STDMETHODIMP Cancel2(DWORD dwCancelID) override;
  STDMETHODIMP SetEnable(BOOL bEnable) override;
  STDMETHODIMP GetEnable(BOOL* pbEnable) override;

  // For the server object.
  void SetServerHandle(OPCHANDLE handle) { server_handle_ = handle; }
  // Leaves the data manager, stops the timer and answers E_FAIL from then on.
  void MarkRemoved();
  // One update cycle (the timer's work; public for the tests that drive it by hand).
  void RunUpdateCycle();

 private:
  struct Item {
    OPCHANDLE client = 0;
    VARTYPE requestedType = VT_EMPTY;
    BOOL active = TRUE;
  };

  ~COPCGroup() override;
  bool Removed() const { return removed_; }
  // Applies change(item, index) to each listed item under the item lock; a handle that is no item
  // of the group gets `missing` in its error slot. S_FALSE when any was missing.
  template <class Change>
  HRESULT ChangeItems(DWORD count, const OPCHANDLE* handles, HRESULT missing, HRESULT** errorsOut,
                      Change change);
  // Writes the records to the data manager; per-handle errors into `errors`.
  HRESULT WriteValues(DWORD count, const OPCHANDLE* handles, const VARIANT* values, HRESULT* errors);

  com::ServerProcessReference process_reference_;
  com::ConnectionPoint& callback_point_;

  std::atomic<bool> removed_{false};
  std::atomic<OPCHANDLE> server_handle_{0};

  std::mutex state_lock_;  // guards the state fields below
  DWORD update_rate_ = 1000;
  std::string name_;
  OPCHANDLE client_handle_ = 0;
  LONG time_bias_ = 0;
  FLOAT percent_deadband_ = 0;
  LCID locale_ = 0;

  thread::CCriticalSection item_lock_;
  std::map<OPCHANDLE, Item> items_;  // tag handle -> item; guarded by item_lock_

  thread::CCriticalSection read_request_lock_;
  std::set<OPCHANDLE> read_requests_;  // sent with the next cycle even if unchanged

  // Last: its threads call RunUpdateCycle, so it is destroyed (and its threads joined) first.
  thread::CWin32Timer timer_;
};
