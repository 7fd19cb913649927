#include "drumlin/opc_group.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <olectl.h>

#include "idl/opcerror.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "drumlin/item_attributes_enum.h"
#include "drumlin/module.h"
#include "drumlin/name_table.h"
#include "drumlin/opc_server.h"
#include "drumlin/variant_by_value.h"

namespace {
constexpr DWORD kWriteable = 0x2;

bool IsGood(WORD quality) { return (quality & 0xC0) == 0xC0; }

// A callback's result that says its client has gone for good: the process ended (or its apartment
// did) without letting go of the group, and no call will ever reach it again.
bool ClientGone(HRESULT hr) {
  return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE ||
         hr == CO_E_OBJNOTCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
}

// Task-memory arrays for a method's results, freed unless handed to the client.
template <class T>
struct ResultArray {
  explicit ResultArray(DWORD count) : memory(com::CoTaskAlloc<T>(count)) {}
  com::TaskMem<T> memory;
};
}  // namespace

COPCGroup::COPCGroup(const std::string& name, FLOAT percentDeadband, LCID locale)
    : callback_point_(AddConnectionPoint(IID_IOPCDataCallback, com::ProcessHold::kServer)),
      name_(name),
      percent_deadband_(percentDeadband),
      locale_(locale),
      timer_([this](unsigned long long stops) { RunUpdateCycle(stops); },
             [this](unsigned long long stops) { RunCompletions(stops); }) {}

COPCGroup::~COPCGroup() {
  timer_.Close();
  Shutdown();
  callback_point_.UnadviseAll();
}

void COPCGroup::MarkRemoved() {
  removed_ = true;
  Unadvise();
  timer_.Close();
  thread::CCritSectLocker lock(transaction_lock_);
  transactions_.clear();
}

// IOPCGroupStateMgt -------------------------------------------------------------------------

STDMETHODIMP COPCGroup::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                 FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                 OPCHANDLE* phServerGroup) {
  if (ppName) *ppName = nullptr;
  if (Removed()) return E_FAIL;
  std::lock_guard<std::mutex> lock(state_lock_);
  if (pUpdateRate) *pUpdateRate = update_rate_;
  if (pActive) *pActive = timer_.IsRunning() ? TRUE : FALSE;
  if (ppName) {
    *ppName = com::CoTaskStrDup(text::ToWide(name_));
    if (!*ppName) return E_OUTOFMEMORY;
  }
  if (pTimeBias) *pTimeBias = time_bias_;
  if (pPercentDeadband) *pPercentDeadband = percent_deadband_;
  if (pLCID) *pLCID = locale_;
  if (phClientGroup) *phClientGroup = client_handle_;
  if (phServerGroup) *phServerGroup = server_handle_;
  return S_OK;
}

STDMETHODIMP COPCGroup::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                                 LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                 OPCHANDLE* phClientGroup) {
  if (Removed()) return E_FAIL;
  DWORD rate;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (pRequestedUpdateRate) update_rate_ = std::max(*pRequestedUpdateRate, kFastestRateMs);
    rate = update_rate_;
    if (pRevisedUpdateRate) *pRevisedUpdateRate = rate;
    if (phClientGroup) client_handle_ = *phClientGroup;
    if (pTimeBias) time_bias_ = *pTimeBias;
    if (pPercentDeadband) percent_deadband_ = *pPercentDeadband;
    if (pLCID) locale_ = *pLCID;
  }
  // Outside the state lock: stopping waits for a running cycle, which reads that state.
  if (pActive && !*pActive) {
    timer_.Stop();
  } else if (pActive) {
    if (!timer_.Start(rate)) return Removed() ? E_FAIL : E_OUTOFMEMORY;
  } else {
    timer_.SetRate(rate);
  }
  return pRequestedUpdateRate && rate != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

STDMETHODIMP COPCGroup::SetName(LPCWSTR szName) {
  if (Removed()) return E_FAIL;
  std::lock_guard<std::mutex> lock(state_lock_);
  name_ = text::ToNarrow(szName);
  return S_OK;
}

STDMETHODIMP COPCGroup::CloneGroup(LPCWSTR, REFIID, LPUNKNOWN* ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  if (Removed()) return E_FAIL;
  return E_NOTIMPL;
}

// IOPCItemMgt -------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                                 HRESULT** ppErrors) {
  if (ppAddResults) *ppAddResults = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!pItemArray || !ppAddResults || !ppErrors || dwCount == 0) return E_INVALIDARG;
  ResultArray<OPCITEMRESULT> results(dwCount);
  ResultArray<HRESULT> errors(dwCount);
  if (!results.memory || !errors.memory) return E_OUTOFMEMORY;

  HRESULT overall = S_OK;
  for (DWORD i = 0; i < dwCount; ++i) {
    const std::string id = text::ToNarrow(pItemArray[i].szItemID);
    const DWORD handle = opcData::CNameTable::Instance().GetHandle(id);
    Du_REZ::TagRecord tag;
    if (!Du_REZ::CModule::Instance().Tags().FindByHandle(handle, &tag)) {
      errors.memory[i] = OPC_E_UNKNOWNITEMID;
      overall = S_FALSE;
      continue;
    }
    {
      thread::CCritSectLocker lock(item_lock_);
      if (items_.count(handle)) {
        errors.memory[i] = E_FAIL;
        overall = S_FALSE;
        continue;
      }
      items_[handle] = Item{pItemArray[i].hClient, VT_EMPTY, pItemArray[i].bActive};
      Subscribe(handle);
    }
    OPCITEMRESULT& result = results.memory[i];
    result.hServer = handle;
    result.vtCanonicalDataType = tag.canonicalType;
    result.dwAccessRights = tag.accessRights;
    errors.memory[i] = S_OK;

    // The item starts with the tag's current value, so the first update cycle reports it;
    // seeded in order with the values the manager fans out, so a newer one wins.
    SeedValue(InitialValue(tag));
  }
  *ppAddResults = results.memory.detach();
  *ppErrors = errors.memory.detach();
  return overall;
}

CAG_ValueBuffer COPCGroup::InitialValue(const Du_REZ::TagRecord& tag) {
  CAG_ValueBuffer initial;
  if (ReadManagerCache(tag.handle, &initial) &&
      !(initial.handle == 0 && initial.name.empty() && initial.value.vt == VT_EMPTY)) {
    return initial;
  }
  // The host never pushed one: the empty value of the canonical type, with bad quality.
  initial = CAG_ValueBuffer();
  initial.handle = tag.handle;
  initial.name = tag.name;
  initial.quality = kQualityBad;
  if (FAILED(VariantChangeType(&initial.value, &initial.value, 0, tag.canonicalType))) VariantClear(&initial.value);
  initial.valueType = initial.value.vt;
  return initial;
}

CAG_ValueBuffer COPCGroup::CurrentValue(DWORD handle) {
  CAG_ValueBuffer value = ReadValue(handle);
  if (value.handle != 0) return value;
  // The seed of a just added item may still be on its way through the worker.
  Du_REZ::TagRecord tag;
  if (!Du_REZ::CModule::Instance().Tags().FindByHandle(handle, &tag)) return value;
  return InitialValue(tag);
}

STDMETHODIMP COPCGroup::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL,
                                      OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) {
  if (ppValidationResults) *ppValidationResults = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!pItemArray || !ppValidationResults || !ppErrors || dwCount == 0) return E_INVALIDARG;
  ResultArray<OPCITEMRESULT> results(dwCount);
  ResultArray<HRESULT> errors(dwCount);
  if (!results.memory || !errors.memory) return E_OUTOFMEMORY;
  HRESULT overall = S_OK;
  for (DWORD i = 0; i < dwCount; ++i) {
    const DWORD handle = opcData::CNameTable::Instance().GetHandle(text::ToNarrow(pItemArray[i].szItemID));
    if (!Du_REZ::CModule::Instance().Tags().FindByHandle(handle, nullptr)) {
      errors.memory[i] = OPC_E_UNKNOWNITEMID;
      overall = S_FALSE;
    }
  }
  *ppValidationResults = results.memory.detach();
  *ppErrors = errors.memory.detach();
  return overall;
}

STDMETHODIMP COPCGroup::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!phServer || !ppErrors || dwCount == 0) return E_INVALIDARG;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  HRESULT overall = S_OK;
  {
    thread::CCritSectLocker lock(item_lock_);
    for (DWORD i = 0; i < dwCount; ++i) {
      auto found = items_.find(phServer[i]);
      if (found == items_.end()) {
        errors.memory[i] = OPC_E_INVALIDHANDLE;
        overall = S_FALSE;
        continue;
      }
      Unsubscribe(phServer[i]);
      items_.erase(found);
      // Forget the last value too, so that adding the item again reports it afresh.
      ForgetValue(phServer[i]);
    }
  }
  *ppErrors = errors.memory.detach();
  return overall;
}

template <class Change>
HRESULT COPCGroup::ChangeItems(DWORD count, const OPCHANDLE* handles, HRESULT missing,
                               HRESULT** errorsOut, Change change) {
  ResultArray<HRESULT> errors(count);
  if (!errors.memory) return E_OUTOFMEMORY;
  bool anyMissing = false;
  {
    thread::CCritSectLocker lock(item_lock_);
    for (DWORD i = 0; i < count; ++i) {
      auto found = items_.find(handles[i]);
      if (found == items_.end()) {
        errors.memory[i] = missing;
        anyMissing = true;
      } else {
        change(found->second, i);
      }
    }
  }
  *errorsOut = errors.memory.detach();
  return anyMissing ? S_FALSE : S_OK;
}

STDMETHODIMP COPCGroup::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!phServer || !ppErrors || dwCount == 0) return E_INVALIDARG;
  return ChangeItems(dwCount, phServer, OPC_E_INVALIDHANDLE, ppErrors,
                     [bActive](Item& item, DWORD) { item.active = bActive; });
}

STDMETHODIMP COPCGroup::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                         HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!phServer || !phClient || !ppErrors || dwCount == 0) return E_INVALIDARG;
  const HRESULT hr = ChangeItems(dwCount, phServer, E_FAIL, ppErrors,
                                 [phClient](Item& item, DWORD i) { item.client = phClient[i]; });
  return FAILED(hr) ? hr : S_OK;  // unknown handles show only in their error slots
}

STDMETHODIMP COPCGroup::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                     HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!phServer || !pRequestedDatatypes || !ppErrors || dwCount == 0) return E_INVALIDARG;
  const HRESULT hr =
      ChangeItems(dwCount, phServer, E_FAIL, ppErrors,
                  [pRequestedDatatypes](Item& item, DWORD i) { item.requestedType = pRequestedDatatypes[i]; });
  return FAILED(hr) ? hr : S_OK;  // unknown handles show only in their error slots
}

STDMETHODIMP COPCGroup::CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  if (Removed()) return E_FAIL;
  if (!ppUnk || !IsEqualIID(riid, IID_IEnumOPCItemAttributes)) return E_INVALIDARG;
  std::vector<CIEnumOPCItemAttributes::Attributes> records;
  {
    thread::CCritSectLocker lock(item_lock_);
    records.reserve(items_.size());
    for (const auto& [handle, item] : items_) {
      CIEnumOPCItemAttributes::Attributes record;
      Du_REZ::TagRecord tag;
      if (Du_REZ::CModule::Instance().Tags().FindByHandle(handle, &tag)) {
        record.itemId = text::ToWide(tag.name);
        record.accessRights = tag.accessRights;
        record.canonicalType = tag.canonicalType;
      } else {
        record.itemId = text::ToWide(opcData::CNameTable::Instance().GetName(handle));
      }
      record.active = item.active;
      record.client = item.client;
      record.server = handle;
      record.requestedType = item.requestedType;
      records.push_back(std::move(record));
    }
  }
  com::Make<CIEnumOPCItemAttributes>(std::move(records))
      .copy_to(reinterpret_cast<IEnumOPCItemAttributes**>(ppUnk));
  return *ppUnk ? S_OK : E_OUTOFMEMORY;
}

// IOPCSyncIO --------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::Read(OPCDATASOURCE, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                             HRESULT** ppErrors) {
  if (ppItemValues) *ppItemValues = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  if (dwCount == 0) return S_OK;
  if (!phServer || !ppItemValues || !ppErrors) return E_INVALIDARG;
  ResultArray<OPCITEMSTATE> states(dwCount);
  ResultArray<HRESULT> errors(dwCount);
  if (!states.memory || !errors.memory) return E_OUTOFMEMORY;
  HRESULT overall = S_OK;
  {
    thread::CCritSectLocker lock(item_lock_);
    for (DWORD i = 0; i < dwCount; ++i) {
      OPCITEMSTATE& state = states.memory[i];
      VariantInit(&state.vDataValue);
      auto found = items_.find(phServer[i]);
      if (found == items_.end() || !IsSubscribed(phServer[i])) {
        state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
        errors.memory[i] = E_FAIL;
        overall = S_FALSE;
        continue;
      }
      const CAG_ValueBuffer value = CurrentValue(phServer[i]);
      state.hClient = found->second.client;
      state.ftTimeStamp = value.timestamp;
      // The quality that came with the value: a bad value must never read as good.
      state.wQuality = value.quality;
      VariantCopy(&state.vDataValue, const_cast<VARIANT*>(&value.value));
      errors.memory[i] = S_OK;
    }
  }
  *ppItemValues = states.memory.detach();
  *ppErrors = errors.memory.detach();
  return overall;
}

HRESULT COPCGroup::PrepareWrites(DWORD count, const OPCHANDLE* handles, const VARIANT* values, HRESULT missing,
                                 HRESULT* errors, CAG_ValueVector* records, std::vector<DWORD>* indexes) {
  HRESULT overall = S_OK;
  FILETIME now;
  CoFileTimeNow(&now);
  for (DWORD i = 0; i < count; ++i) {
    Du_REZ::TagRecord tag;
    if (!IsSubscribed(handles[i]) || !Du_REZ::CModule::Instance().Tags().FindByHandle(handles[i], &tag)) {
      errors[i] = missing;
      overall = S_FALSE;
      continue;
    }
    if (!(tag.accessRights & kWriteable)) {
      errors[i] = OPC_E_BADRIGHTS;
      overall = S_FALSE;
      continue;
    }
    CAG_ValueBuffer record;
    // By value: a by-reference VARIANT points into memory that the COM stub frees when the
    // call returns, while the record lives on in the manager, the caches and the host's report.
    if (FAILED(Du_REZ::CopyVariantByValue(values[i], &record.value))) {
      errors[i] = OPC_E_BADTYPE;
      overall = S_FALSE;
      continue;
    }
    record.valueType = record.value.vt;
    record.handle = handles[i];
    record.name = opcData::CNameTable::Instance().GetName(handles[i]);
    record.timestamp = now;
    record.quality = OPC_QUALITY_GOOD;
    record.source = kSourceClient;
    records->push_back(std::move(record));
    indexes->push_back(i);
    errors[i] = S_OK;
  }
  return overall;
}

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (dwCount == 0) return S_OK;
  if (!phServer || !pItemValues || !ppErrors) return E_INVALIDARG;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  auto records = std::make_unique<CAG_ValueVector>();
  std::vector<DWORD> queued;
  HRESULT overall = PrepareWrites(dwCount, phServer, pItemValues, E_FAIL, errors.memory.get(), records.get(), &queued);
  if (!queued.empty() && FAILED(PushToManager(records.release()))) {
    // The server object has gone: nothing can reach the host any more.
    for (DWORD i : queued) errors.memory[i] = E_FAIL;
    overall = S_FALSE;
  }
  *ppErrors = errors.memory.detach();
  return overall;
}

// IOPCAsyncIO2 ------------------------------------------------------------------------------
//
// Each call checks its items at once (their errors come back from the call, and they are left
// out of the completion) and queues a transaction; the timer thread completes it with the
// client's transaction ID. The cancel ID names it for Cancel2 until its completion is sent.

DWORD COPCGroup::QueueTransaction(Transaction transaction) {
  DWORD cancelId;
  {
    thread::CCritSectLocker lock(transaction_lock_);
    cancelId = next_cancel_id_++;
    if (next_cancel_id_ == 0) next_cancel_id_ = 1;
    transaction.cancelId = cancelId;
    transactions_.push_back(std::move(transaction));
  }
  timer_.Post();
  return cancelId;
}

STDMETHODIMP COPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                             HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (pdwCancelID) *pdwCancelID = 0;
  if (Removed()) return E_FAIL;
  if (!phServer || !ppErrors || !pdwCancelID || dwCount == 0) return E_INVALIDARG;
  if (callback_point_.SinkCount() == 0) return CONNECT_E_NOCONNECTION;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  Transaction transaction;
  transaction.kind = Transaction::Kind::kRead;
  transaction.transactionId = dwTransactionID;
  HRESULT overall = S_OK;
  {
    thread::CCritSectLocker lock(item_lock_);
    for (DWORD i = 0; i < dwCount; ++i) {
      auto found = items_.find(phServer[i]);
      if (found == items_.end()) {
        errors.memory[i] = OPC_E_INVALIDHANDLE;
        overall = S_FALSE;
        continue;
      }
      transaction.handles.push_back(phServer[i]);
      transaction.clients.push_back(found->second.client);
    }
  }
  if (!transaction.handles.empty()) *pdwCancelID = QueueTransaction(std::move(transaction));
  *ppErrors = errors.memory.detach();
  return overall;
}

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                              DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (pdwCancelID) *pdwCancelID = 0;
  if (Removed()) return E_FAIL;
  if (!phServer || !pItemValues || !ppErrors || !pdwCancelID || dwCount == 0) return E_INVALIDARG;
  if (callback_point_.SinkCount() == 0) return CONNECT_E_NOCONNECTION;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  Transaction transaction;
  transaction.kind = Transaction::Kind::kWrite;
  transaction.transactionId = dwTransactionID;
  std::vector<DWORD> queued;
  const HRESULT overall = PrepareWrites(dwCount, phServer, pItemValues, OPC_E_INVALIDHANDLE, errors.memory.get(),
                                        &transaction.writes, &queued);
  {
    thread::CCritSectLocker lock(item_lock_);
    for (DWORD i : queued) {
      auto found = items_.find(phServer[i]);
      transaction.handles.push_back(phServer[i]);
      transaction.clients.push_back(found == items_.end() ? 0 : found->second.client);
    }
  }
  if (!transaction.handles.empty()) *pdwCancelID = QueueTransaction(std::move(transaction));
  *ppErrors = errors.memory.detach();
  return overall;
}

STDMETHODIMP COPCGroup::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) {
  if (pdwCancelID) *pdwCancelID = 0;
  if (Removed()) return E_FAIL;
  if (!pdwCancelID || (dwSource != OPC_DS_CACHE && dwSource != OPC_DS_DEVICE)) return E_INVALIDARG;
  if (callback_point_.SinkCount() == 0) return CONNECT_E_NOCONNECTION;
  // An inactive group, or one without active items, has nothing to refresh.
  if (!timer_.IsRunning()) return E_FAIL;
  Transaction transaction;
  transaction.kind = Transaction::Kind::kRefresh;
  transaction.transactionId = dwTransactionID;
  {
    thread::CCritSectLocker lock(item_lock_);
    for (const auto& [handle, item] : items_) {
      if (!item.active) continue;
      transaction.handles.push_back(handle);
      transaction.clients.push_back(item.client);
    }
  }
  if (transaction.handles.empty()) return E_FAIL;
  *pdwCancelID = QueueTransaction(std::move(transaction));
  return S_OK;
}

STDMETHODIMP COPCGroup::Cancel2(DWORD dwCancelID) {
  if (Removed()) return E_FAIL;
  {
    thread::CCritSectLocker lock(transaction_lock_);
    auto found = std::find_if(transactions_.begin(), transactions_.end(), [&](const Transaction& t) {
      return t.cancelId == dwCancelID && t.kind != Transaction::Kind::kCancelled;
    });
    // Unknown, or its completion is already on its way.
    if (found == transactions_.end()) return E_FAIL;
    // It keeps its place, so the cancel completion comes where the completion would have.
    found->kind = Transaction::Kind::kCancelled;
    found->handles.clear();
    found->clients.clear();
    found->writes.clear();
  }
  timer_.Post();
  return S_OK;
}

STDMETHODIMP COPCGroup::SetEnable(BOOL) { return Removed() ? E_FAIL : E_NOTIMPL; }
STDMETHODIMP COPCGroup::GetEnable(BOOL*) { return Removed() ? E_FAIL : E_NOTIMPL; }

// Callbacks ---------------------------------------------------------------------------------

COPCGroup::Values::~Values() {
  for (VARIANT& value : values) VariantClear(&value);
}

void COPCGroup::Values::Add(const Item& item, const CAG_ValueBuffer& record) {
  VARIANT value;
  VariantInit(&value);
  VariantCopy(&value, const_cast<VARIANT*>(&record.value));
  if (item.requestedType != VT_EMPTY) {
    // A value that cannot be converted goes out as it is.
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, &value, 0, item.requestedType))) {
      VariantClear(&value);
      value = converted;
    }
  }
  clients.push_back(item.client);
  values.push_back(value);
  qualities.push_back(record.quality);
  timestamps.push_back(record.timestamp);
  errors.push_back(S_OK);
}

void COPCGroup::Values::AddMissing(HRESULT error) {
  VARIANT empty;
  VariantInit(&empty);
  values.push_back(empty);
  qualities.push_back(OPC_QUALITY_BAD);
  timestamps.push_back(FILETIME{0, 0});
  errors.push_back(error);
}

HRESULT COPCGroup::Values::MasterQuality() const {
  return std::all_of(qualities.begin(), qualities.end(), IsGood) ? S_OK : S_FALSE;
}

HRESULT COPCGroup::Values::MasterError() const {
  return std::all_of(errors.begin(), errors.end(), [](HRESULT e) { return e == S_OK; }) ? S_OK : S_FALSE;
}

OPCHANDLE COPCGroup::ClientGroupHandle() {
  std::lock_guard<std::mutex> lock(state_lock_);
  return client_handle_;
}

template <class F>
bool COPCGroup::CallSinks(bool needsRunning, unsigned long long stops, F&& f) {
  bool any = false;
  bool orphaned = false;
  for (const com::ComPtr<IUnknown>& sink : callback_point_.Sinks()) {
    if (!timer_.StillWanted(needsRunning, stops)) break;
    any = true;
    HRESULT hr = S_OK;
    try {
      hr = f(static_cast<IOPCDataCallback*>(sink.get()));
    } catch (...) {
      // One client's failure must not keep the others from their callbacks.
    }
    // The sink of a client that has gone is dropped; a group left without sinks that way has no
    // client that could use it any more.
    if (ClientGone(hr) && callback_point_.DropSink(sink.get()) == 0) orphaned = true;
  }
  if (orphaned) GiveUpOrphaned();
  return any;
}

void COPCGroup::GiveUpOrphaned() {
  // COM never hands back the references of a client that ended without letting go (Wine does not
  // ping clients at all): the group would keep its name for ever, and that client, started again,
  // could never add it again. The server removes it as RemoveGroup would, on a thread of the pool:
  // removing waits for this timer's cycle, which is running here.
  if (orphaned_.exchange(true)) return;
  com::ComPtr<COPCServer> server = Du_REZ::CModule::Instance().Server();
  if (!server) return;
  auto job = std::make_unique<std::pair<com::ComPtr<COPCServer>, OPCHANDLE>>(std::move(server), server_handle_.load());
  const auto run = [](void* context) -> DWORD {
    std::unique_ptr<std::pair<com::ComPtr<COPCServer>, OPCHANDLE>> taken(
        static_cast<std::pair<com::ComPtr<COPCServer>, OPCHANDLE>*>(context));
    taken->first->RemoveGroup(taken->second, TRUE);
    return 0;
  };
  if (QueueUserWorkItem(run, job.get(), WT_EXECUTEDEFAULT)) job.release();
}

void COPCGroup::RunUpdateCycle(unsigned long long stops) {
  // The cycle holds the group: a client may let go of it from inside its callback.
  com::ComPtr<COPCGroup> self(this);
  // With nobody listening the changes wait, so a client that advises late still gets them.
  if (callback_point_.SinkCount() == 0) return;
  // In handle order.
  opcData::COPCDataCustomer::ChangedValues changed = TakeChanged();
  if (!unsent_.empty()) {
    // What no callback took last time goes out now, unless a newer value came meanwhile.
    const size_t taken = changed.size();
    for (auto& [handle, record] : unsent_) {
      const auto first = changed.begin(), last = changed.begin() + taken;
      const auto found =
          std::lower_bound(first, last, handle, [](const auto& entry, DWORD h) { return entry.first < h; });
      if (found == last || found->first != handle) changed.emplace_back(handle, std::move(record));
    }
    unsent_.clear();
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  Values out;
  {
    thread::CCritSectLocker lock(item_lock_);
    // Changes of items removed or made inactive since are dropped.
    std::erase_if(changed, [&](const auto& entry) {
      auto item = items_.find(entry.first);
      return item == items_.end() || !item->second.active;
    });
    for (const auto& [handle, record] : changed) out.Add(items_.find(handle)->second, record);
  }
  if (out.values.empty()) return;
  const OPCHANDLE clientGroup = ClientGroupHandle();
  const bool sent = CallSinks(true, stops, [&](IOPCDataCallback* sink) {
    return sink->OnDataChange(0, clientGroup, out.MasterQuality(), out.MasterError(), static_cast<DWORD>(out.values.size()),
                       out.clients.data(), out.values.data(), out.qualities.data(), out.timestamps.data(),
                       out.errors.data());
  });
  if (!sent) {
    for (auto& [handle, record] : changed) unsent_.emplace(handle, std::move(record));
  }
}

void COPCGroup::RunCompletions(unsigned long long stops) {
  com::ComPtr<COPCGroup> self(this);
  for (;;) {
    Transaction transaction;
    {
      thread::CCritSectLocker lock(transaction_lock_);
      if (transactions_.empty()) return;
      transaction = std::move(transactions_.front());
      transactions_.pop_front();
    }
    if (!timer_.StillWanted(false, stops)) return;  // removed: nothing more goes out
    Complete(transaction, stops);
  }
}

void COPCGroup::Complete(Transaction& transaction, unsigned long long stops) {
  using Kind = Transaction::Kind;
  const OPCHANDLE clientGroup = ClientGroupHandle();
  const DWORD id = transaction.transactionId;
  const DWORD count = static_cast<DWORD>(transaction.handles.size());
  auto cancelled = [&] {
    CallSinks(false, stops, [&](IOPCDataCallback* sink) { return sink->OnCancelComplete(id, clientGroup); });
  };
  switch (transaction.kind) {
    case Kind::kCancelled:
      cancelled();
      return;
    case Kind::kWrite: {
      // Completed once the values are in the data manager's queue, in the order of the calls.
      const HRESULT pushed = PushToManager(new CAG_ValueVector(std::move(transaction.writes)));
      std::vector<HRESULT> errors(count, SUCCEEDED(pushed) ? S_OK : E_FAIL);
      const HRESULT master = SUCCEEDED(pushed) ? S_OK : S_FALSE;
      CallSinks(false, stops, [&](IOPCDataCallback* sink) {
        return sink->OnWriteComplete(id, clientGroup, master, count, transaction.clients.data(), errors.data());
      });
      return;
    }
    case Kind::kRead:
    case Kind::kRefresh: {
      const bool refresh = transaction.kind == Kind::kRefresh;
      Values out;
      {
        thread::CCritSectLocker lock(item_lock_);
        for (DWORD i = 0; i < count; ++i) {
          auto item = items_.find(transaction.handles[i]);
          if (item != items_.end() && (!refresh || item->second.active)) {
            out.Add(item->second, CurrentValue(transaction.handles[i]));
          } else if (!refresh) {
            // Removed since the call: the completion still names it, with its error.
            out.clients.push_back(transaction.clients[i]);
            out.AddMissing(OPC_E_INVALIDHANDLE);
          }
        }
      }
      const DWORD n = static_cast<DWORD>(out.values.size());
      if (!refresh) {
        CallSinks(false, stops, [&](IOPCDataCallback* sink) {
          return sink->OnReadComplete(id, clientGroup, out.MasterQuality(), out.MasterError(), n, out.clients.data(),
                               out.values.data(), out.qualities.data(), out.timestamps.data(), out.errors.data());
        });
        return;
      }
      // A refresh is a data change: none goes out once the group was deactivated, and one that
      // has nothing left to carry is cancelled too.
      const bool sent = n > 0 && CallSinks(true, stops, [&](IOPCDataCallback* sink) {
                          return sink->OnDataChange(id, clientGroup, out.MasterQuality(), out.MasterError(), n,
                                             out.clients.data(), out.values.data(), out.qualities.data(),
                                             out.timestamps.data(), out.errors.data());
                        });
      if (!sent) cancelled();
      return;
    }
  }
}
