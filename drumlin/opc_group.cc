#include "drumlin/opc_group.h"

#include <algorithm>
#include <vector>

#include "idl/opcerror.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "drumlin/item_attributes_enum.h"
#include "drumlin/module.h"
#include "drumlin/name_table.h"

namespace {
constexpr DWORD kWriteable = 0x2;

// Task-memory arrays for a method's results, freed unless handed to the client.
template <class T>
struct ResultArray {
  explicit ResultArray(DWORD count) : memory(com::CoTaskAlloc<T>(count)) {}
  com::TaskMem<T> memory;
};
}  // namespace

COPCGroup::COPCGroup(const std::string& name, FLOAT percentDeadband, LCID locale)
    : callback_point_(AddConnectionPoint(IID_IOPCDataCallback)),
      name_(name),
      percent_deadband_(percentDeadband),
      locale_(locale),
      timer_([this] { RunUpdateCycle(); }) {}

COPCGroup::~COPCGroup() {
  timer_.Stop();
  Shutdown();
  callback_point_.UnadviseAll();
}

void COPCGroup::MarkRemoved() {
  removed_ = true;
  Unadvise();
  timer_.Stop();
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
  std::lock_guard<std::mutex> lock(state_lock_);
  bool rateChanged = false;
  if (pRequestedUpdateRate) {
    const DWORD rate = std::max(*pRequestedUpdateRate, kFastestRateMs);
    rateChanged = rate != update_rate_;
    update_rate_ = rate;
  }
  if (pRevisedUpdateRate) *pRevisedUpdateRate = update_rate_;
  if (pActive) {
    if (*pActive) {
      timer_.Start(update_rate_);
    } else {
      timer_.Stop();
    }
  } else if (rateChanged && timer_.IsRunning()) {
    timer_.Start(update_rate_);
  }
  if (phClientGroup) client_handle_ = *phClientGroup;
  if (pTimeBias) time_bias_ = *pTimeBias;
  if (pPercentDeadband) percent_deadband_ = *pPercentDeadband;
  if (pLCID) locale_ = *pLCID;
  return pRequestedUpdateRate && update_rate_ != *pRequestedUpdateRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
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

    // The item starts with the tag's current value, or, when the host never pushed one, with
    // the empty value of its canonical type, so the first update cycle reports it.
    CAG_ValueBuffer initial;
    if (!ReadManagerCache(handle, &initial) ||
        (initial.handle == 0 && initial.name.empty() && initial.value.vt == VT_EMPTY)) {
      initial = CAG_ValueBuffer();
      initial.handle = handle;
      initial.name = tag.name;
      if (FAILED(VariantChangeType(&initial.value, &initial.value, 0, tag.canonicalType))) VariantClear(&initial.value);
      initial.valueType = initial.value.vt;
    }
    Accept(initial);
  }
  *ppAddResults = results.memory.detach();
  *ppErrors = errors.memory.detach();
  return overall;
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
      const CAG_ValueBuffer value = ReadValue(phServer[i]);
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

HRESULT COPCGroup::WriteValues(DWORD count, const OPCHANDLE* handles, const VARIANT* values, HRESULT* errors) {
  HRESULT overall = S_OK;
  auto batch = std::make_unique<CAG_ValueVector>();
  std::vector<DWORD> queued;  // indexes of the entries in the batch
  FILETIME now;
  CoFileTimeNow(&now);
  for (DWORD i = 0; i < count; ++i) {
    Du_REZ::TagRecord tag;
    if (!IsSubscribed(handles[i]) || !Du_REZ::CModule::Instance().Tags().FindByHandle(handles[i], &tag)) {
      errors[i] = E_FAIL;
      overall = S_FALSE;
      continue;
    }
    if (!(tag.accessRights & kWriteable)) {
      errors[i] = OPC_E_BADRIGHTS;
      overall = S_FALSE;
      continue;
    }
    CAG_ValueBuffer record;
    record.handle = handles[i];
    record.name = opcData::CNameTable::Instance().GetName(handles[i]);
    record.timestamp = now;
    record.SetValue(values[i]);
    record.quality = OPC_QUALITY_GOOD;
    record.source = kSourceClient;
    batch->push_back(std::move(record));
    queued.push_back(i);
    errors[i] = S_OK;
  }
  if (!queued.empty() && FAILED(PushToManager(batch.release()))) {
    // The server object has gone: nothing can reach the host any more.
    for (DWORD i : queued) errors[i] = E_FAIL;
    overall = S_FALSE;
  }
  return overall;
}

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (dwCount == 0) return S_OK;
  if (!phServer || !pItemValues || !ppErrors) return E_INVALIDARG;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  const HRESULT overall = WriteValues(dwCount, phServer, pItemValues, errors.memory.get());
  *ppErrors = errors.memory.detach();
  return overall;
}

// IOPCAsyncIO2 ------------------------------------------------------------------------------

STDMETHODIMP COPCGroup::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD, DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (ppErrors) *ppErrors = nullptr;
  if (Removed()) return E_FAIL;
  if (!phServer || !ppErrors || dwCount == 0) return E_INVALIDARG;
  if (pdwCancelID) *pdwCancelID = 0;
  ResultArray<HRESULT> errors(dwCount);
  if (!errors.memory) return E_OUTOFMEMORY;
  {
    thread::CCritSectLocker lock(item_lock_);
    thread::CCritSectLocker requests(read_request_lock_);
    for (DWORD i = 0; i < dwCount; ++i) {
      if (items_.count(phServer[i])) {
        read_requests_.insert(phServer[i]);
      } else {
        errors.memory[i] = OPC_E_INVALIDHANDLE;
      }
    }
  }
  *ppErrors = errors.memory.detach();
  return S_OK;
}

STDMETHODIMP COPCGroup::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD,
                              DWORD* pdwCancelID, HRESULT** ppErrors) {
  if (pdwCancelID) *pdwCancelID = 0;
  if (Removed()) {
    if (ppErrors) *ppErrors = nullptr;
    return E_FAIL;
  }
  return Write(dwCount, phServer, pItemValues, ppErrors);
}

STDMETHODIMP COPCGroup::Refresh2(OPCDATASOURCE, DWORD, DWORD* pdwCancelID) {
  if (Removed()) return E_FAIL;
  if (pdwCancelID) *pdwCancelID = 0;
  thread::CCritSectLocker lock(item_lock_);
  thread::CCritSectLocker requests(read_request_lock_);
  for (const auto& [handle, item] : items_) {
    if (item.active) read_requests_.insert(handle);
  }
  return S_OK;
}

STDMETHODIMP COPCGroup::Cancel2(DWORD) { return Removed() ? E_FAIL : E_NOTIMPL; }
STDMETHODIMP COPCGroup::SetEnable(BOOL) { return Removed() ? E_FAIL : E_NOTIMPL; }
STDMETHODIMP COPCGroup::GetEnable(BOOL*) { return Removed() ? E_FAIL : E_NOTIMPL; }

// Update cycle ------------------------------------------------------------------------------

void COPCGroup::RunUpdateCycle() {
  // In handle order.
  opcData::COPCDataCustomer::ChangedValues changed = TakeChanged();
  std::vector<OPCHANDLE> clients;
  std::vector<VARIANT> values;
  std::vector<WORD> qualities;
  std::vector<FILETIME> timestamps;
  {
    thread::CCritSectLocker lock(item_lock_);
    // Changes and items are both in handle order: walk the items along instead of searching.
    const auto seek = [this](std::map<OPCHANDLE, Item>::iterator from, DWORD handle) {
      for (int step = 0; step < 8 && from != items_.end() && from->first < handle; ++step) ++from;
      return from != items_.end() && from->first < handle ? items_.lower_bound(handle) : from;
    };
    auto at = items_.begin();
    std::erase_if(changed, [&](const auto& entry) {
      at = seek(at, entry.first);
      return at == items_.end() || at->first != entry.first || !at->second.active;
    });
    std::set<OPCHANDLE> requests;
    {
      thread::CCritSectLocker lock2(read_request_lock_);
      requests.swap(read_requests_);
    }
    const auto by_handle = [](const auto& a, const auto& b) { return a.first < b.first; };
    const size_t taken = changed.size();
    for (OPCHANDLE handle : requests) {
      const auto first = changed.begin(), last = changed.begin() + taken;
      const auto found = std::lower_bound(first, last, handle, [](const auto& entry, DWORD h) { return entry.first < h; });
      if (items_.count(handle) && (found == last || found->first != handle)) changed.emplace_back(handle, ReadValue(handle));
    }
    if (changed.size() != taken) std::sort(changed.begin(), changed.end(), by_handle);
    if (changed.empty()) return;
    clients.reserve(changed.size());
    values.reserve(changed.size());
    at = items_.begin();
    for (auto& [handle, record] : changed) {
      at = seek(at, handle);
      const Item& item = at->second;
      clients.push_back(item.client);
      VARIANT value;
      VariantInit(&value);
      VariantCopy(&value, &record.value);
      if (item.requestedType != VT_EMPTY) {
        // A value that cannot be converted goes out as it is.
        VARIANT converted;
        VariantInit(&converted);
        if (SUCCEEDED(VariantChangeType(&converted, &value, 0, item.requestedType))) {
          VariantClear(&value);
          value = converted;
        }
      }
      values.push_back(value);
      qualities.push_back(record.quality);
      timestamps.push_back(record.timestamp);
    }
  }
  std::vector<HRESULT> errors(values.size(), S_OK);
  OPCHANDLE clientGroup;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    clientGroup = client_handle_;
  }
  callback_point_.ForEachSink<IOPCDataCallback>([&](IOPCDataCallback* sink) {
    try {
      sink->OnDataChange(0, clientGroup, S_OK, S_OK, static_cast<DWORD>(values.size()), clients.data(),
                         values.data(), qualities.data(), timestamps.data(), errors.data());
    } catch (...) {
    }
  });
  for (VARIANT& value : values) VariantClear(&value);
}
