// COPCGroup: one OPC group of one client (visible to all clients of the shared server object).
// It is also a customer of the server's data manager: it subscribes to the tag handles of its
// items, keeps their last values, and on its update timer sends the values that changed to every
// connected IOPCDataCallback sink. Client writes go the other way, as records with the client
// source mark, to the data manager and from there to every customer, the write translator
// (and so the host) among them.
//
// Every callback to the client (OnDataChange of the update cycle, and the completions of
// AsyncIO2 Read, Write, Refresh2 and Cancel2) runs on the group's one timer thread (CWin32Timer),
// with no lock held: the cycles while the group is active, the completions, in the order the
// calls were made, whenever some are queued. So callbacks of one group never overlap, nothing
// older follows something newer, and once SetState(FALSE), RemoveGroup or the last release has
// returned no OnDataChange starts (after RemoveGroup or the last release, no callback at all).
// A Refresh2 that the group's deactivation overtakes ends with OnCancelComplete instead.
//
// Threads: client calls (any COM thread), the customer worker (cache and changed map), the timer
// thread (cycles and completions). Lock order, outermost first: item lock -> the customer's state
// lock; transaction lock and the group's state lock each alone. No lock is held while a callback runs or
// while the timer is stopped.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/connection_point.h"
#include "platform/com/server_lifetime.h"
#include "drumlin/data_customer.h"
#include "drumlin/error_info.h"
#include "drumlin/tag_list.h"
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
  // Leaves the data manager, closes the timer (no callback starts after this returns) and
  // answers E_FAIL from then on.
  void MarkRemoved();

 private:
  struct Item {
    OPCHANDLE client = 0;
    VARTYPE requestedType = VT_EMPTY;
    BOOL active = TRUE;
  };
  // An AsyncIO2 call waiting for the timer thread to complete it.
  struct Transaction {
    enum class Kind { kRead, kWrite, kRefresh, kCancelled };
    Kind kind = Kind::kRead;
    DWORD transactionId = 0;
    DWORD cancelId = 0;
    std::vector<OPCHANDLE> handles;  // the items it covers (server handles)
    std::vector<OPCHANDLE> clients;  // their client handles at the time of the call
    CAG_ValueVector writes;          // kWrite: one record per handle, values held by value
  };
  // What goes out in one data-change or read-complete callback.
  struct Values {
    std::vector<OPCHANDLE> clients;
    std::vector<VARIANT> values;  // owned: cleared by the destructor
    std::vector<WORD> qualities;
    std::vector<FILETIME> timestamps;
    std::vector<HRESULT> errors;
    ~Values();
    void Add(const Item& item, const CAG_ValueBuffer& record);
    void AddMissing(HRESULT error);
    HRESULT MasterQuality() const;
    HRESULT MasterError() const;
  };

  ~COPCGroup() override;
  bool Removed() const { return removed_; }
  // Applies change(item, index) to each listed item under the item lock; a handle that is no item
  // of the group gets `missing` in its error slot. S_FALSE when any was missing.
  template <class Change>
  HRESULT ChangeItems(DWORD count, const OPCHANDLE* handles, HRESULT missing, HRESULT** errorsOut,
                      Change change);
  // The value an item of `tag` starts with: the data manager's, or, when the host never pushed
  // one, the empty value of the tag's canonical type with bad quality.
  CAG_ValueBuffer InitialValue(const Du_REZ::TagRecord& tag);
  // The item's last accepted value, or its initial value while none was accepted yet.
  CAG_ValueBuffer CurrentValue(DWORD handle);
  // Checks each write and makes its record (the value copied by value); the per-handle errors go
  // into `errors`, a handle that is no item of the group gets `missing`. S_FALSE when any failed.
  HRESULT PrepareWrites(DWORD count, const OPCHANDLE* handles, const VARIANT* values, HRESULT missing,
                        HRESULT* errors, CAG_ValueVector* records, std::vector<DWORD>* indexes);
  // Queues a transaction for the timer thread and hands out its cancel ID.
  DWORD QueueTransaction(Transaction transaction);
  // The timer's passes: one update cycle; the queued completions.
  void RunUpdateCycle(unsigned long long stops);
  void RunCompletions(unsigned long long stops);
  void Complete(Transaction& transaction, unsigned long long stops);
  OPCHANDLE ClientGroupHandle();
  // Calls f(sink) for each connected sink while StillWanted(needsRunning, stops) holds; false
  // when it stopped before the first sink.
  // f returns the callback's result; a sink whose client has gone is dropped.
  template <class F>
  bool CallSinks(bool needsRunning, unsigned long long stops, F&& f);
  // Once the last sink's client has gone: the server removes the group (on another thread).
  void GiveUpOrphaned();

  com::ServerProcessReference process_reference_;
  com::ConnectionPoint& callback_point_;

  std::atomic<bool> removed_{false};
  std::atomic<bool> orphaned_{false};  // GiveUpOrphaned has asked the server once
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

  thread::CCriticalSection transaction_lock_;
  std::deque<Transaction> transactions_;  // in call order; guarded by transaction_lock_
  DWORD next_cancel_id_ = 1;              // never 0; guarded by transaction_lock_

  // Values a cycle took but could not send because the group was stopped before it reached the
  // first sink; the next cycle sends them unless newer ones came. Timer thread only.
  std::map<DWORD, CAG_ValueBuffer> unsent_;

  // Last: its thread calls the passes, so it is destroyed (and its thread joined) first.
  thread::CWin32Timer timer_;
};
