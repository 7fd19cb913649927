/*
 * Answers OPC calls with the fixed values of marshal_test_contract.h, so that a client can compare
 * what came through the proxy. Methods outside the test clear their outputs and return E_NOTIMPL.
 * Values written through IOPCSyncIO go to written_, from where the synchronous Read and Refresh2
 * take them; AddItems fills items_, which CreateEnumerator copies. Callbacks to sinks leave
 * through Notify on a worker thread. mutex_ guards the data shared between calls and the thread
 * handle, and is not held while sinks are called.
 */
#include "idl/tests/marshal_test_server.h"

#include <objbase.h>

#include <iterator>
#include <memory>
#include <vector>

#include "idl/opcerror.h"
#include "idl/tests/marshal_test_contract.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"

namespace marshal_test {
namespace {

FILETIME Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

// A task-memory copy for an [out, string] parameter.
HRESULT ReturnString(const std::wstring& s, LPWSTR* out) {
  *out = com::CoTaskStrDup(s);
  // The caller owns the copy and frees it with CoTaskMemFree.
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

MarshalTestServer::MarshalTestServer()
    : shutdown_point_(AddConnectionPoint(IID_IOPCShutdown)),
      data_point_(AddConnectionPoint(IID_IOPCDataCallback)) {}

MarshalTestServer::~MarshalTestServer() {
  // The worker's code uses this object's connection points, so it must finish before the members
  // are destroyed.
  if (notifier_.joinable()) notifier_.join();
}

// Runs work on a new thread after waiting for the previous notice to finish. The caller therefore
// returns without waiting for its own notice, but may wait for the one before it.
template <class Work>
void MarshalTestServer::Notify(Work work) {
  // The old thread is taken out under the lock but joined without it. A sink may call back into a
  // method that needs mutex_; joining with the lock held would then leave both sides waiting for
  // each other.
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(notifier_);
  }
  if (previous.joinable()) previous.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // A std::thread may be assigned to only when it holds no joinable thread, which is why the old
  // one is moved out first.
  notifier_ = std::thread([work = std::move(work)] {
    // COM is initialised per thread, so the worker enters it before work calls a sink and leaves
    // it after work has returned.
    com::ScopedComInit apartment;
    work();
  });
}

// ---- IOPCServer --------------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::AddGroup(LPCWSTR, BOOL, DWORD, OPCHANDLE, LONG*, FLOAT*, DWORD,
                                         OPCHANDLE* server_group, DWORD* revised_rate, REFIID,
                                         LPUNKNOWN* group) {
  // Outputs are cleared although the call fails: COM expects null in an interface output on
  // failure, and the stub must not pick up a stray pointer.
  if (server_group) *server_group = 0;
  if (revised_rate) *revised_rate = 0;
  if (group) *group = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::GetErrorString(HRESULT error, LCID, LPWSTR* text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  // The text is already null at this point, so a refused code leaves nothing for the client to
  // free. The locale argument has no influence on the answer.
  if (error != kKnownError) return E_INVALIDARG;
  return ReturnString(kServerErrorText, text);
}

STDMETHODIMP MarshalTestServer::GetGroupByName(LPCWSTR, REFIID, LPUNKNOWN* group) {
  if (group) *group = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::GetStatus(OPCSERVERSTATUS** status) {
  if (!status) return E_INVALIDARG;
  *status = com::CoTaskAlloc<OPCSERVERSTATUS>(1);
  if (!*status) return E_OUTOFMEMORY;
  OPCSERVERSTATUS& s = **status;
  // One clock reading serves the three times, so they are equal in the client's copy too.
  s.ftStartTime = s.ftCurrentTime = s.ftLastUpdateTime = Now();
  s.dwServerState = OPC_STATUS_RUNNING;
  // AddGroup creates nothing, so the count is constant.
  s.dwGroupCount = 0;
  s.dwBandWidth = GetCurrentProcessId();  // see marshal_test_contract.h
  s.wMajorVersion = kMajorVersion;
  s.wMinorVersion = kMinorVersion;
  s.wBuildNumber = kBuildNumber;
  s.szVendorInfo = com::CoTaskStrDup(kVendorInfo);
  return S_OK;
}

STDMETHODIMP MarshalTestServer::RemoveGroup(OPCHANDLE, BOOL) { return E_NOTIMPL; }

STDMETHODIMP MarshalTestServer::CreateGroupEnumerator(OPCENUMSCOPE, REFIID, LPUNKNOWN* groups) {
  if (groups) *groups = nullptr;
  return E_NOTIMPL;
}

// ---- IOPCCommon --------------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::SetLocaleID(LCID lcid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The value is only stored for GetLocaleID; the error texts do not depend on it.
  locale_ = lcid;
  return S_OK;
}

STDMETHODIMP MarshalTestServer::GetLocaleID(LCID* lcid) {
  if (!lcid) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  *lcid = locale_;
  return S_OK;
}

STDMETHODIMP MarshalTestServer::QueryAvailableLocaleIDs(DWORD* count, LCID** lcids) {
  if (!count || !lcids) return E_INVALIDARG;
  *count = 0;
  *lcids = com::CoTaskAlloc<LCID>(2);
  // The count is still 0 here and becomes 2 only once the array exists, so a failure does not
  // announce entries that are not there.
  if (!*lcids) return E_OUTOFMEMORY;
  (*lcids)[0] = 0x0409;
  (*lcids)[1] = 0x0804;
  *count = 2;
  return S_OK;
}

// The IOPCCommon overload, which differs from the IOPCServer one by the absent LCID. It answers
// its own text, so the client can tell which of the two was reached.
STDMETHODIMP MarshalTestServer::GetErrorString(HRESULT error, LPWSTR* text) {
  if (!text) return E_INVALIDARG;
  *text = nullptr;
  if (error != kKnownError) return E_INVALIDARG;
  return ReturnString(kCommonErrorText, text);
}

STDMETHODIMP MarshalTestServer::SetClientName(LPCWSTR name) {
  // Checked before ShutdownReason builds a std::wstring from the pointer, which must not be null.
  if (!name) return E_INVALIDARG;
  // The notice goes out from our own thread, after this call has returned to the client, the way
  // a server that is going down warns its clients.
  Notify([this, reason = ShutdownReason(name)] {
    // The reason was built as a string of its own while the call was still running. The client's
    // name buffer is gone by the time the worker reads the text.
    shutdown_point_.ForEachSink<IOPCShutdown>(
        [&](IOPCShutdown* sink) { sink->ShutdownRequest(reason.c_str()); });
  });
  return S_OK;
}

// ---- IOPCBrowseServerAddressSpace --------------------------------------------------------------

STDMETHODIMP MarshalTestServer::QueryOrganization(OPCNAMESPACETYPE* type) {
  if (!type) return E_INVALIDARG;
  *type = OPC_NS_FLAT;
  return S_OK;
}

STDMETHODIMP MarshalTestServer::ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCWSTR) {
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::BrowseOPCItemIDs(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD,
                                                 LPENUMSTRING* ids) {
  if (ids) *ids = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::GetItemID(LPWSTR item_data_id, LPWSTR* item_id) {
  if (!item_data_id || !item_id) return E_INVALIDARG;
  // For the item data ID "温度" the answer is "一号厂房.锅炉𝄞.温度"; an empty ID gives the prefix alone.
  return ReturnString(kItemIdPrefix + std::wstring(item_data_id), item_id);
}

STDMETHODIMP MarshalTestServer::BrowseAccessPaths(LPCWSTR, LPENUMSTRING* paths) {
  if (paths) *paths = nullptr;
  return E_NOTIMPL;
}

// ---- IOPCGroupStateMgt -------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::GetState(DWORD* update_rate, BOOL* active, LPWSTR* name,
                                         LONG* time_bias, FLOAT* deadband, DWORD* lcid,
                                         OPCHANDLE* client_group, OPCHANDLE* server_group) {
  // The eight pointers are checked before the first write, so a refused call changes none of the
  // outputs.
  if (!update_rate || !active || !name || !time_bias || !deadband || !lcid || !client_group ||
      !server_group) {
    return E_INVALIDARG;
  }
  *update_rate = kGroupUpdateRate;
  *active = TRUE;
  *time_bias = kGroupTimeBias;
  *deadband = kGroupDeadband;
  *lcid = kGroupLcid;
  *client_group = kGroupClientHandle;
  *server_group = kGroupServerHandle;
  // The name comes last because it is the only output that needs memory and so the only one that
  // can still fail.
  return ReturnString(kGroupName, name);
}

STDMETHODIMP MarshalTestServer::SetState(DWORD*, DWORD* revised_rate, BOOL*, LONG*, FLOAT*,
                                         DWORD*, OPCHANDLE*) {
  if (revised_rate) *revised_rate = 0;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::SetName(LPCWSTR) { return E_NOTIMPL; }

STDMETHODIMP MarshalTestServer::CloneGroup(LPCWSTR, REFIID, LPUNKNOWN* group) {
  if (group) *group = nullptr;
  return E_NOTIMPL;
}

// ---- IOPCServerList ----------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::EnumClassesOfCategories(ULONG, CATID[], ULONG, CATID[],
                                                        IEnumGUID** clsids) {
  if (clsids) *clsids = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::GetClassDetails(REFCLSID clsid, LPOLESTR* prog_id,
                                                LPOLESTR* user_type) {
  if (!prog_id || !user_type) return E_INVALIDARG;
  *prog_id = nullptr;
  *user_type = nullptr;
  // Both outputs are null by now, so an unknown class returns no strings.
  if (!IsEqualCLSID(clsid, kServerClsid)) return REGDB_E_CLASSNOTREG;
  // Both strings are held locally until both exist. If one allocation fails, the outputs stay null
  // and the client is not left with half an answer.
  com::TaskMem<wchar_t> id(com::CoTaskStrDup(kProgId));
  com::TaskMem<wchar_t> type(com::CoTaskStrDup(kUserType));
  if (!id || !type) return E_OUTOFMEMORY;
  *prog_id = id.detach();
  *user_type = type.detach();
  return S_OK;
}

STDMETHODIMP MarshalTestServer::CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid) {
  if (!prog_id || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  // The comparison is exact, including upper and lower case. A mismatch leaves CLSID_NULL in the
  // output.
  if (std::wstring(prog_id) != kProgId) return CO_E_CLASSSTRING;
  *clsid = kServerClsid;
  return S_OK;
}

// ---- IOPCSyncIO --------------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::Read(OPCDATASOURCE, DWORD count, OPCHANDLE* handles,
                                     OPCITEMSTATE** values, HRESULT** errors) {
  if (!values || !errors) return E_INVALIDARG;
  *values = nullptr;
  *errors = nullptr;
  // Tested after the outputs are cleared, so a call with no handles still returns null arrays.
  if (count == 0 || !handles) return E_INVALIDARG;
  com::TaskMem<OPCITEMSTATE> states(com::CoTaskAlloc<OPCITEMSTATE>(count));
  com::TaskMem<HRESULT> results(com::CoTaskAlloc<HRESULT>(count));
  if (!states || !results) return E_OUTOFMEMORY;
  HRESULT overall = S_OK;
  // Held for the whole loop, so one Read cannot see part of a concurrent Write.
  std::lock_guard<std::mutex> lock(mutex_);
  for (DWORD i = 0; i < count; ++i) {
    OPCITEMSTATE& state = states[i];
    // Done before the handle is looked up, because the entry of an unknown handle travels to the
    // client as well and needs a valid, empty VARIANT.
    VariantInit(&state.vDataValue);
    state.hClient = handles[i];
    state.ftTimeStamp = Now();
    auto it = written_.find(handles[i]);
    // A handle is known here once it has been written, whether or not AddItems gave it out. If
    // only 100 was written, reading 100 and 205 gives S_OK and OPC_E_INVALIDHANDLE, and S_FALSE
    // for the call.
    if (it == written_.end()) {
      state.wQuality = OPC_QUALITY_BAD;
      results[i] = OPC_E_INVALIDHANDLE;
      overall = S_FALSE;
      continue;
    }
    state.wQuality = OPC_QUALITY_GOOD;
    // VariantCopy duplicates strings and arrays, so the client can free its value without touching
    // the stored one.
    results[i] = VariantCopy(&state.vDataValue, it->second.get());
    if (FAILED(results[i])) overall = S_FALSE;
  }
  *values = states.detach();
  *errors = results.detach();
  return overall;
}

STDMETHODIMP MarshalTestServer::Write(DWORD count, OPCHANDLE* handles, VARIANT* values,
                                      HRESULT** errors) {
  if (!errors) return E_INVALIDARG;
  *errors = nullptr;
  if (count == 0 || !handles || !values) return E_INVALIDARG;
  com::TaskMem<HRESULT> results(com::CoTaskAlloc<HRESULT>(count));
  if (!results) return E_OUTOFMEMORY;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DWORD i = 0; i < count; ++i) {
    // Handles are not compared with items_: an unseen one makes a new entry, and a handle that
    // occurs twice in a call keeps its last value.
    written_[handles[i]] = com::Variant(values[i]);
    results[i] = S_OK;
  }
  *errors = results.detach();
  return S_OK;
}

// ---- IOPCAsyncIO2 ------------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::Read(DWORD, OPCHANDLE*, DWORD, DWORD* cancel_id, HRESULT** errors) {
  // The IOPCAsyncIO2 overload, told apart from the synchronous Read by its transaction and cancel
  // ID parameters.
  if (cancel_id) *cancel_id = 0;
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::Write(DWORD, OPCHANDLE*, VARIANT*, DWORD, DWORD* cancel_id,
                                      HRESULT** errors) {
  if (cancel_id) *cancel_id = 0;
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::Refresh2(OPCDATASOURCE, DWORD transaction, DWORD* cancel_id) {
  if (!cancel_id) return E_INVALIDARG;
  *cancel_id = kCancelId;
  // A snapshot of the values, sent after this call has returned.
  struct Change {
    std::vector<OPCHANDLE> handles;
    std::vector<com::Variant> values;
  };
  // Shared with the worker's lambda, which keeps the snapshot alive after this method has
  // returned.
  auto change = std::make_shared<Change>();
  {
    // The lock covers only the copying. Later writes do not alter this refresh, and sinks can call
    // Read or Write while it is being delivered.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, value] : written_) {
      change->handles.push_back(handle);
      change->values.push_back(value);
    }
  }
  // With nothing written yet n is 0, and the sinks are still called, so the client gets an answer
  // to its transaction.
  Notify([this, transaction, change] {
    const DWORD n = static_cast<DWORD>(change->handles.size());
    std::vector<VARIANT> values(n);
    // Copies only the VARIANT structure; strings and arrays still belong to change. These copies
    // must not be cleared, or the same memory would be freed twice.
    for (DWORD i = 0; i < n; ++i) values[i] = *change->values[i].get();  // borrowed
    std::vector<WORD> qualities(n, OPC_QUALITY_GOOD);
    std::vector<FILETIME> times(n, Now());
    std::vector<HRESULT> errors(n, S_OK);
    data_point_.ForEachSink<IOPCDataCallback>([&](IOPCDataCallback* sink) {
      // The arrays are parallel: index i is the same item in each of them. They stay owned by the
      // server and are valid only during the call.
      sink->OnDataChange(transaction, kGroupClientHandle, S_OK, S_OK, n, change->handles.data(),
                         values.data(), qualities.data(), times.data(), errors.data());
    });
  });
  return S_OK;
}

STDMETHODIMP MarshalTestServer::Cancel2(DWORD) { return E_NOTIMPL; }

STDMETHODIMP MarshalTestServer::SetEnable(BOOL) { return E_NOTIMPL; }

STDMETHODIMP MarshalTestServer::GetEnable(BOOL* enable) {
  if (enable) *enable = FALSE;
  return E_NOTIMPL;
}

// ---- IOPCItemMgt -------------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results,
                                         HRESULT** errors) {
  if (!results || !errors) return E_INVALIDARG;
  *results = nullptr;
  *errors = nullptr;
  if (count == 0 || !items) return E_INVALIDARG;
  com::TaskMem<OPCITEMRESULT> out(com::CoTaskAlloc<OPCITEMRESULT>(count));
  com::TaskMem<HRESULT> codes(com::CoTaskAlloc<HRESULT>(count));
  if (!out || !codes) return E_OUTOFMEMORY;
  // Becomes S_FALSE as soon as one item is refused; the other items are still added, and codes
  // tells them apart.
  HRESULT overall = S_OK;
  std::lock_guard<std::mutex> lock(mutex_);
  for (DWORD i = 0; i < count; ++i) {
    const OPCITEMDEF& def = items[i];
    // Refused before a handle is drawn, so handles have no gaps. On a new server the IDs "A", ""
    // and "B" give handle 100, an error and handle 101.
    if (!def.szItemID || !*def.szItemID) {
      codes[i] = OPC_E_INVALIDITEMID;
      overall = S_FALSE;
      continue;
    }
    TestItem item;
    item.access_path = def.szAccessPath ? def.szAccessPath : L"";
    item.item_id = def.szItemID;
    item.active = def.bActive;
    item.client = def.hClient;
    item.server = next_item_handle_++;
    item.requested_type = def.vtRequestedDataType;
    // A request for VT_I2 gives VT_I2, and VT_EMPTY gives VT_R8.
    item.canonical_type = def.vtRequestedDataType == VT_EMPTY ? VT_R8 : def.vtRequestedDataType;
    OPCITEMRESULT& r = out[i];
    r.hServer = item.server;
    r.vtCanonicalDataType = item.canonical_type;
    r.dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
    if (def.dwBlobSize > 0 && def.pBlob) {
      r.pBlob = static_cast<BYTE*>(CoTaskMemAlloc(def.dwBlobSize));
      if (r.pBlob) {
        // Set only when the memory was obtained, so the size does not announce bytes that are
        // absent.
        r.dwBlobSize = def.dwBlobSize;
        // The blob {1, 2, 3} comes back as {3, 2, 1}: k = 0 reads index 2. The reversal shows the
        // client that the bytes went through the server and were not just its own buffer returned.
        for (DWORD k = 0; k < def.dwBlobSize; ++k) r.pBlob[k] = def.pBlob[def.dwBlobSize - 1 - k];
      }
    }
    // Moved last, after the result has taken the handle and type from item.
    items_.push_back(std::move(item));
    codes[i] = S_OK;
  }
  *results = out.detach();
  *errors = codes.detach();
  return overall;
}

STDMETHODIMP MarshalTestServer::ValidateItems(DWORD, OPCITEMDEF*, BOOL, OPCITEMRESULT** results,
                                              HRESULT** errors) {
  if (results) *results = nullptr;
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::RemoveItems(DWORD, OPCHANDLE*, HRESULT** errors) {
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::SetActiveState(DWORD, OPCHANDLE*, BOOL, HRESULT** errors) {
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::SetClientHandles(DWORD, OPCHANDLE*, OPCHANDLE*, HRESULT** errors) {
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::SetDatatypes(DWORD, OPCHANDLE*, VARTYPE*, HRESULT** errors) {
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::CreateEnumerator(REFIID iid, LPUNKNOWN* enumerator) {
  if (!enumerator) return E_INVALIDARG;
  *enumerator = nullptr;
  // The enumerator is the only interface on offer; a request for another one, even IUnknown, is
  // refused.
  if (!IsEqualIID(iid, IID_IEnumOPCItemAttributes)) return E_INVALIDARG;
  std::vector<TestItem> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, so items added later do not appear in an enumerator that is already
    // out.
    items = items_;
  }
  com::Make<ItemAttributesEnumerator>(std::move(items)).copy_to(enumerator);
  return S_OK;
}

// ---- IOPCItemProperties ------------------------------------------------------------------------

STDMETHODIMP MarshalTestServer::QueryAvailableProperties(LPWSTR item_id, DWORD* count, DWORD** ids,
                                                         LPWSTR** descriptions, VARTYPE** types) {
  if (!count || !ids || !descriptions || !types) return E_INVALIDARG;
  *count = 0;
  *ids = nullptr;
  *descriptions = nullptr;
  *types = nullptr;
  // Checked after the outputs are cleared and before PropertyDescription converts the pointer to a
  // string.
  if (!item_id) return E_INVALIDARG;
  const DWORD n = static_cast<DWORD>(std::size(kPropertyIds));
  com::TaskMem<DWORD> id_array(com::CoTaskAlloc<DWORD>(n));
  com::TaskMem<LPWSTR> text_array(com::CoTaskAlloc<LPWSTR>(n));
  com::TaskMem<VARTYPE> type_array(com::CoTaskAlloc<VARTYPE>(n));
  if (!id_array || !text_array || !type_array) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < n; ++i) {
    id_array[i] = kPropertyIds[i];
    type_array[i] = kPropertyTypes[i];
    text_array[i] = com::CoTaskStrDup(PropertyDescription(i, item_id));
    if (!text_array[i]) {
      // Each text is an allocation of its own, which freeing the array would not release. Entry i
      // is the null one that failed, so the loop stops before it.
      for (DWORD j = 0; j < i; ++j) CoTaskMemFree(text_array[j]);
      return E_OUTOFMEMORY;
    }
  }
  *count = n;
  *ids = id_array.detach();
  *descriptions = text_array.detach();
  *types = type_array.detach();
  return S_OK;
}

STDMETHODIMP MarshalTestServer::GetItemProperties(LPWSTR, DWORD, DWORD*, VARIANT** values,
                                                  HRESULT** errors) {
  if (values) *values = nullptr;
  if (errors) *errors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP MarshalTestServer::LookupItemIDs(LPWSTR item_id, DWORD count, DWORD* ids,
                                              LPWSTR** item_ids, HRESULT** errors) {
  if (!item_ids || !errors) return E_INVALIDARG;
  *item_ids = nullptr;
  *errors = nullptr;
  if (!item_id || count == 0 || !ids) return E_INVALIDARG;
  // Only the description property has an item ID of its own; the others answer a null entry,
  // which the array must carry as null.
  com::TaskMem<LPWSTR> id_array(com::CoTaskAlloc<LPWSTR>(count));
  com::TaskMem<HRESULT> results(com::CoTaskAlloc<HRESULT>(count));
  if (!id_array || !results) return E_OUTOFMEMORY;
  HRESULT overall = S_OK;
  for (DWORD i = 0; i < count; ++i) {
    // Asking for the data type and the description gives OPC_E_INVALID_PID and S_OK, and S_FALSE
    // for the call.
    if (ids[i] != OPC_PROPERTY_DESCRIPTION) {
      results[i] = OPC_E_INVALID_PID;
      overall = S_FALSE;
      continue;
    }
    // For the item "A" this is "A.描述". The client frees each string as well as the array.
    id_array[i] = com::CoTaskStrDup(DescriptionItemId(item_id));
    results[i] = id_array[i] ? S_OK : E_OUTOFMEMORY;
  }
  *item_ids = id_array.detach();
  *errors = results.detach();
  return overall;
}

}  // namespace marshal_test
