/*
 * Answers OPC calls inside the test process with fixed or scripted results and records what
 * arrived, so that a test can check it. FakeServerRegistration registers a class factory that
 * returns the same FakeOpcServer for each activation. AddGroup on that server creates the
 * FakeOpcGroup objects, DAdvise stores their sinks, and SendStream later delivers bytes to those
 * sinks on the calling thread.
 */
#include "gateway/opcclient/tests/fake_opc_server.h"

#include <cstring>

#include "idl/opcerror.h"
#include "platform/com/task_memory.h"

namespace opcclient::testing {

// Walks the advise map itself, so a sink must not advise or unadvise on this group from within
// OnDataChange.
void FakeOpcGroup::SendStream(CLIPFORMAT format, const std::vector<uint8_t>& bytes) {
  for (auto& [connection, advise] : advises) {
    if (advise.format != format) continue;
    // A movable block of size 0 has no memory to lock, so an empty stream is sent as a block of
    // one byte.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    void* data = GlobalLock(memory);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(memory);
    FORMATETC formatEtc{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    advise.sink->OnDataChange(&formatEtc, &medium);
    GlobalFree(memory);  // the sender frees the medium after the call
  }
}

STDMETHODIMP FakeOpcGroup::AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) {
  // Thread and count are recorded before the wait, so a test can see that the call has begun while
  // it is still held up.
  addItemsThread = GetCurrentThreadId();
  ++addItemsCalls;
  // The result of the wait is ignored: after 20 seconds the call goes on as if released.
  if (releaseAddItems) WaitForSingleObject(releaseAddItems, 20000);
  *results = com::CoTaskAlloc<OPCITEMRESULT>(count);
  *errors = com::CoTaskAlloc<HRESULT>(count);
  bool allAdded = true;
  for (DWORD i = 0; i < count; ++i) {
    if (std::wcsncmp(items[i].szItemID, L"Bad", 3) == 0) {
      (*errors)[i] = OPC_E_UNKNOWNITEMID;
      allAdded = false;
      continue;
    }
    OPCITEMRESULT& result = (*results)[i];
    // Only accepted items use up a handle. For "A", "BadB", "C" in a new group the handles are
    // 1000, none and 1001, and the call returns S_FALSE.
    result.hServer = nextItem_++;
    result.vtCanonicalDataType = items[i].vtRequestedDataType != VT_EMPTY ? items[i].vtRequestedDataType : VT_R8;
    result.dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
    (*errors)[i] = S_OK;
  }
  return allAdded ? S_OK : S_FALSE;
}

STDMETHODIMP FakeOpcGroup::RemoveItems(DWORD count, OPCHANDLE* serverHandles, HRESULT** errors) {
  *errors = com::CoTaskAlloc<HRESULT>(count);
  for (DWORD i = 0; i < count; ++i) removedItems.push_back(serverHandles[i]);
  return S_OK;
}

STDMETHODIMP FakeOpcGroup::SetActiveState(DWORD count, OPCHANDLE*, BOOL, HRESULT** errors) {
  *errors = com::CoTaskAlloc<HRESULT>(count);
  return S_OK;
}

// Apart from the name and the client handle the answers are constants, independent of what
// AddGroup was given. The name is a new allocation that the caller frees.
STDMETHODIMP FakeOpcGroup::GetState(DWORD* rate, BOOL* active, LPWSTR* name, LONG* timeBias,
                                    FLOAT* deadband, DWORD* locale, OPCHANDLE* clientGroup,
                                    OPCHANDLE* serverGroup) {
  *rate = 100;
  *active = TRUE;
  *name = com::CoTaskStrDup(name_);
  *timeBias = 0;
  *deadband = 0;
  *locale = 0x409;
  *clientGroup = clientHandle_;
  *serverGroup = 77;
  return S_OK;
}

// Only the clipboard format and the sink are kept; the flags are ignored. Connection numbers start
// at 1 in each group.
STDMETHODIMP FakeOpcGroup::DAdvise(FORMATETC* format, DWORD, IAdviseSink* sink, DWORD* connection) {
  if (!format || !sink || !connection) return E_INVALIDARG;
  *connection = nextConnection_++;
  advises[*connection] = {format->cfFormat, com::ComPtr<IAdviseSink>(sink)};
  return S_OK;
}

STDMETHODIMP FakeOpcGroup::DUnadvise(DWORD connection) {
  return advises.erase(connection) ? S_OK : OLE_E_NOCONNECTION;
}

STDMETHODIMP FakeOpcGroup::Write(DWORD count, OPCHANDLE*, VARIANT* values, DWORD, DWORD* cancelId,
                                 HRESULT** errors) {
  // Recorded before the result is chosen, so the values of a write that is scripted to fail are
  // here too.
  for (DWORD i = 0; i < count; ++i) writtenValues.emplace_back(values[i]);
  // One scripted entry serves one call, not one item: {S_OK, E_FAIL} for three items returns S_OK
  // with three errors of E_FAIL.
  WriteResult result{S_OK, S_OK};
  if (!writeResults.empty()) {
    result = writeResults.front();
    writeResults.pop_front();
  }
  *cancelId = 1;
  // A failed call hands out no error array, so the caller has nothing to free.
  if (FAILED(result.call)) {
    *errors = nullptr;
    return result.call;
  }
  *errors = com::CoTaskAlloc<HRESULT>(count);
  for (DWORD i = 0; i < count; ++i) (*errors)[i] = result.item;
  return result.call;
}

STDMETHODIMP FakeOpcServer::AddGroup(LPCWSTR name, BOOL, DWORD rate, OPCHANDLE clientGroup, LONG*,
                                     FLOAT*, DWORD, OPCHANDLE* serverGroup, DWORD* revisedRate,
                                     REFIID iid, IUnknown** group) {
  // An empty name makes the server choose one, which a client can learn only through GetState.
  com::ComPtr<FakeOpcGroup> created =
      com::Make<FakeOpcGroup>(name && *name ? name : L"ServerNamedGroup", clientGroup);
  // The list keeps its own reference, so a test can still look at a group after the client
  // released it. The server handle is the position counted from 1, and a rate of 50 is revised to
  // 100.
  groups.push_back(created);
  *serverGroup = static_cast<OPCHANDLE>(groups.size());
  *revisedRate = rate < 100 ? 100 : rate;
  return created->QueryInterface(iid, reinterpret_cast<void**>(group));
}

STDMETHODIMP FakeOpcServer::GetStatus(OPCSERVERSTATUS** status) {
  *status = com::CoTaskAlloc<OPCSERVERSTATUS>(1);
  (*status)->dwServerState = OPC_STATUS_RUNNING;
  (*status)->szVendorInfo = com::CoTaskStrDup(L"Ferrow test double");
  return S_OK;
}

// Notes the force flag only; the group stays in groups.
STDMETHODIMP FakeOpcServer::RemoveGroup(OPCHANDLE, BOOL force) {
  removeForceFlags.push_back(force);
  return S_OK;
}

namespace {

class FakeServerFactory : public com::ComObject<IClassFactory> {
 public:
  explicit FakeServerFactory(FakeOpcServer* server) : server_(server) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    // No new object is made, so the record under test and the test itself share one server and its
    // recorded state.
    return server_->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  com::ComPtr<FakeOpcServer> server_;
};

}  // namespace

FakeServerRegistration::FakeServerRegistration() : server_(com::Make<FakeOpcServer>()) {
  com::ComPtr<FakeServerFactory> factory = com::Make<FakeServerFactory>(server_.get());
  // REGCLS_MULTIPLEUSE lets activations from this same process reach the factory, and more than
  // once.
  if (FAILED(CoRegisterClassObject(kFakeServerClsid, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie_))) {
    cookie_ = 0;
  }
}

FakeServerRegistration::~FakeServerRegistration() {
  // A cookie of 0 means that the registration failed and there is nothing to revoke.
  if (cookie_) CoRevokeClassObject(cookie_);
}

}  // namespace opcclient::testing
