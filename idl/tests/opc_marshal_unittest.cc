// Cross-process marshalling of the OPC interfaces through opcproxy.dll.
//
// The client (this test, multithreaded apartment) activates the test server out of process and
// checks that what the server answers arrives intact: every [out] string (widl's -Oicf output
// needs a fix-up for these, see idl/fix_widl_out_strings.cmake), arrays of strings with null
// entries, VARIANTs holding SAFEARRAYs, and a callback from a server worker thread into our
// IOPCShutdown sink. Every case ends by releasing everything and watching the server process
// exit by itself, which it does only when all its objects are gone.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/opcerror.h"
#include "idl/tests/marshal_test_contract.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/com/variant.h"
#include "platform/win/scoped_handle.h"

namespace marshal_test {
namespace {

// Our IOPCShutdown sink: keeps the reasons it was given.
class ShutdownSink : public com::ComObject<IOPCShutdown> {
 public:
  // COM calls this on one of its own threads while the test thread waits, so both vectors change
  // under the lock. A null reason is stored as a marker because a wstring must not be built from a
  // null pointer.
  STDMETHODIMP ShutdownRequest(LPCWSTR reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reasons_.push_back(reason ? reason : L"<null>");
    calls_on_thread_.push_back(GetCurrentThreadId());
    arrived_.notify_all();
    return S_OK;
  }

  // Waits (bounded) for the first notice.
  bool WaitForNotice(std::wstring* reason, DWORD* thread) {
    // The predicate is tested before sleeping, so a notice that came before this call is not
    // missed, and a spurious wakeup does not end the wait. After 20 seconds without a notice the
    // result is false and neither output is written.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return !reasons_.empty(); })) {
      return false;
    }
    *reason = reasons_.front();
    *thread = calls_on_thread_.front();
    return true;
  }

  // The references held on this object now (AddRef/Release report the count).
  ULONG References() {
    // Release returns the count left after undoing the AddRef just above it, so the result
    // includes the caller's own reference: 1 means nobody else holds the sink. It is a snapshot,
    // since another thread can change the count right afterwards.
    AddRef();
    return Release();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::wstring> reasons_;
  // Parallel to reasons_: entry i is the thread that delivered reason i.
  std::vector<DWORD> calls_on_thread_;
};

// An IOPCDataCallback sink that takes only data changes.
class DataChangeSink : public com::ComObject<IOPCDataCallback> {
 public:
  // OnDataChange is left unimplemented here, so this class stays abstract and each derived sink
  // has to supply it. The other three callbacks report success and ignore their arguments.
  STDMETHODIMP OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                              WORD*, FILETIME*, HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
};

// Our IOPCDataCallback sink: keeps a copy of the first OnDataChange.
class DataSink : public DataChangeSink {
 public:
  // The five vectors run in parallel: index i in each describes the same item, and OnDataChange
  // appends to all five together.
  struct Change {
    DWORD transaction = 0;
    OPCHANDLE group = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<com::Variant> values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<HRESULT> errors;
  };

  // The incoming arrays belong to the caller and are valid only during the call, so what the test
  // wants to inspect later has to be stored before returning.
  STDMETHODIMP OnDataChange(DWORD transaction, OPCHANDLE group, HRESULT, HRESULT, DWORD count,
                            OPCHANDLE* handles, VARIANT* values, WORD* qualities,
                            FILETIME* times, HRESULT* errors) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later changes are acknowledged but dropped, so the stored data cannot mix two callbacks or
    // change after a waiter was woken.
    if (received_) return S_OK;
    change_.transaction = transaction;
    change_.group = group;
    for (DWORD i = 0; i < count; ++i) {
      change_.handles.push_back(handles[i]);
      change_.values.emplace_back(values[i]);
      change_.qualities.push_back(qualities[i]);
      change_.times.push_back(times[i]);
      change_.errors.push_back(errors[i]);
    }
    // Set last and under the lock, so a waiter that sees the flag also sees complete vectors. A
    // separate flag also lets a change with no items count as received, which an emptiness test on
    // the vectors would not.
    received_ = true;
    arrived_.notify_all();
    return S_OK;
  }

  // Waits (bounded) for the data change.
  bool WaitForChange(Change* change) {
    // The wait returns with the lock held, so the copy into the caller's struct cannot overlap a
    // callback. On a timeout the caller's struct is left as it was.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return received_; })) return false;
    *change = change_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool received_ = false;
  Change change_;
};

// An IOPCDataCallback sink that only counts the data changes.
class CountingSink : public DataChangeSink {
 public:
  // The values are neither read nor kept here, so the sink itself adds nothing per change to the
  // heap that the memory test measures.
  STDMETHODIMP OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                            HRESULT*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    arrived_.notify_all();
    return S_OK;
  }

  // Waits (bounded) until `count` data changes have come.
  bool WaitForChanges(int count) {
    // The counter is never reset, so `count` is a total since the sink was created, not a number
    // of further changes. A caller waiting repeatedly must pass a growing total.
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return changes_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int changes_ = 0;
};

// The bytes of every busy block of every heap of this process.
size_t BusyHeapBytes() {
  // The handles go into a stack array, so taking the measurement does not itself allocate from the
  // heaps being measured.
  HANDLE heaps[64];
  // The return value is the number of heaps in the process and may exceed the array size, which is
  // why the loop below checks both bounds.
  const DWORD count = GetProcessHeaps(64, heaps);
  size_t busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    // The lock keeps other threads from allocating or freeing in this heap during the walk. A heap
    // that cannot be locked is skipped and adds nothing to the sum.
    if (!HeapLock(heaps[i])) continue;
    // HeapWalk starts at the first block when the entry is zeroed and then uses the same entry as
    // its cursor, so each heap needs a fresh one. It returns false at the end of the heap.
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// Each test gets its own activation in SetUp and its own exit check in TearDown. Interface
// pointers taken in a test body are locals, so they are released before TearDown starts to wait.
class OpcMarshal : public testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body, but TearDown still runs, possibly with no server
    // and no process handle.
    ASSERT_TRUE(apartment_.ok());
    // CLSCTX_LOCAL_SERVER rules out an in-process object, and asking for IOPCServer straight away
    // means activation already depends on the proxy/stub.
    const HRESULT hr = CoCreateInstance(kServerClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                        server_.put_void());
    ASSERT_EQ(hr, S_OK) << "activating the test server (is the test bed up and registered?)";
    // The server reports its process ID as its bandwidth (marshal_test_contract.h).
    com::TaskMem<OPCSERVERSTATUS> status;
    ASSERT_EQ(server_->GetStatus(status.put()), S_OK);
    ASSERT_NE(status.get(), nullptr);
    // The vendor string is an allocation of its own inside the returned struct, so it is freed
    // separately. It is not needed here.
    CoTaskMemFree(status.get()->szVendorInfo);
    // SYNCHRONIZE is the one right that waiting needs. Opening the handle now, while the server is
    // known to be running, ties the later wait to this very process: its ID cannot be reused while
    // a handle is open.
    server_process_.reset(OpenProcess(SYNCHRONIZE, FALSE, status.get()->dwBandWidth));
    ASSERT_TRUE(server_process_.valid());
    ASSERT_NE(status.get()->dwBandWidth, GetCurrentProcessId()) << "server runs in our own process";
  }

  void TearDown() override {
    // This has to come before the wait. While this reference is held the server has a reason to
    // stay alive, and the wait would run its full 20 seconds and fail.
    server_ = nullptr;
    if (server_process_) {
      // Only when every reference of ours (and every one the server took on our sink objects)
      // is gone does the server's last release end the process.
      EXPECT_EQ(WaitForSingleObject(server_process_.get(), 20000), WAIT_OBJECT_0)
          << "the test server did not exit after the client released everything";
      server_process_.reset();
    }
  }

  // Advises `sink` on the server's IOPCDataCallback connection point.
  bool AdviseDataSink(IUnknown* sink, com::ComPtr<IConnectionPoint>* point, DWORD* cookie) {
    // The steps stop at the first failure and give false. On success the caller must keep both the
    // point and the cookie, since Unadvise needs them.
    com::ComPtr<IConnectionPointContainer> container = Query<IConnectionPointContainer>();
    return container && container->FindConnectionPoint(IID_IOPCDataCallback, point->put()) == S_OK &&
           (*point)->Advise(sink, cookie) == S_OK;
  }

  template <class I>
  com::ComPtr<I> Query() {
    // ASSERT macros work only in functions returning void, so a failed query is recorded with
    // EXPECT and the caller stops by asserting on the returned pointer.
    com::ComPtr<I> p;
    EXPECT_EQ(server_.As(&p), S_OK) << "the proxy/stub does not marshal this interface";
    return p;
  }

  // Members are destroyed in reverse order of declaration, so the apartment must stay first: it
  // then outlives the interface pointer, which must not be released after COM has been shut down
  // on this thread.
  com::ScopedComInit apartment_;
  com::ComPtr<IOPCServer> server_;
  win::ScopedHandle server_process_;
};

// Runs one call that returns a string in task memory; the text it gives, or a marker.
struct ReturnedString {
  const char* call;
  HRESULT hr;
  std::wstring text;
};

// Takes ownership of `s`: the text is copied and the task memory freed, so callers must not touch
// the pointer again. Null is allowed, as CoTaskMemFree ignores it, and the marker keeps a null
// result distinct from an empty string.
ReturnedString Take(const char* call, HRESULT hr, LPWSTR s) {
  ReturnedString r{call, hr, s ? std::wstring(s) : L"<null>"};
  CoTaskMemFree(s);
  return r;
}

TEST_F(OpcMarshal, EveryReturnedStringArrivesIntact) {
  com::ComPtr<IOPCCommon> common = Query<IOPCCommon>();
  com::ComPtr<IOPCBrowseServerAddressSpace> browse = Query<IOPCBrowseServerAddressSpace>();
  com::ComPtr<IOPCGroupStateMgt> group = Query<IOPCGroupStateMgt>();
  com::ComPtr<IOPCServerList> list = Query<IOPCServerList>();
  ASSERT_TRUE(common && browse && group && list);

  // Results are gathered first and compared in one loop at the end, so one damaged string does not
  // hide the state of the others.
  std::vector<std::pair<ReturnedString, std::wstring>> results;  // got, expected
  {
    LPWSTR s = nullptr;
    // The call is a statement of its own. Nested in the argument list of Take, it could be
    // evaluated after `s` was read, and Take would then get the old null.
    HRESULT hr = server_->GetErrorString(kKnownError, LOCALE_SYSTEM_DEFAULT, &s);
    results.emplace_back(Take("IOPCServer::GetErrorString", hr, s), kServerErrorText);
  }
  {
    LPWSTR s = nullptr;
    HRESULT hr = common->GetErrorString(kKnownError, &s);
    results.emplace_back(Take("IOPCCommon::GetErrorString", hr, s), kCommonErrorText);
  }
  {
    LPWSTR s = nullptr;
    // A writable array, because the interface takes its input string as a non-const pointer.
    wchar_t data_id[] = L"温度";
    HRESULT hr = browse->GetItemID(data_id, &s);
    results.emplace_back(Take("IOPCBrowseServerAddressSpace::GetItemID", hr, s),
                         std::wstring(kItemIdPrefix) + L"温度");
  }
  {
    DWORD rate = 0, lcid = 0;
    BOOL active = FALSE;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE client_group = 0, server_group = 0;
    LPWSTR s = nullptr;
    HRESULT hr = group->GetState(&rate, &active, &s, &bias, &deadband, &lcid, &client_group,
                                 &server_group);
    results.emplace_back(Take("IOPCGroupStateMgt::GetState name", hr, s), kGroupName);
    // The values after the string in the frame must not be shifted by it.
    EXPECT_EQ(rate, kGroupUpdateRate);
    EXPECT_TRUE(active);
    EXPECT_EQ(bias, kGroupTimeBias);
    EXPECT_EQ(deadband, kGroupDeadband);
    EXPECT_EQ(lcid, kGroupLcid);
    EXPECT_EQ(client_group, kGroupClientHandle);
    EXPECT_EQ(server_group, kGroupServerHandle);
  }
  {
    LPOLESTR prog_id = nullptr, user_type = nullptr;
    HRESULT hr = list->GetClassDetails(kServerClsid, &prog_id, &user_type);
    // One call fills both strings, so its result code is attached to both entries. Each string is
    // a separate allocation and goes through Take once.
    results.emplace_back(Take("IOPCServerList::GetClassDetails ProgID", hr, prog_id), kProgId);
    results.emplace_back(Take("IOPCServerList::GetClassDetails user type", hr, user_type),
                         kUserType);
  }
  {
    com::TaskMem<OPCSERVERSTATUS> status;
    HRESULT hr = server_->GetStatus(status.put());
    ASSERT_TRUE(status);
    // Take frees the vendor string, leaving a dangling pointer in the struct. The checks below
    // read only its plain number fields.
    results.emplace_back(Take("IOPCServer::GetStatus vendor info", hr, status.get()->szVendorInfo),
                         kVendorInfo);
    EXPECT_EQ(status.get()->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status.get()->wMajorVersion, kMajorVersion);
    EXPECT_EQ(status.get()->wMinorVersion, kMinorVersion);
    EXPECT_EQ(status.get()->wBuildNumber, kBuildNumber);
  }

  for (const auto& [got, expected] : results) {
    EXPECT_EQ(got.hr, S_OK) << got.call;
    EXPECT_EQ(got.text, expected) << got.call;
  }

  // An [in] string the other way: the ProgID comes back as the class it names.
  CLSID clsid = CLSID_NULL;
  EXPECT_EQ(list->CLSIDFromProgID(kProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kServerClsid));
}

TEST_F(OpcMarshal, FailedStringCallsReturnNullAndTheirError) {
  com::ComPtr<IOPCCommon> common = Query<IOPCCommon>();
  com::ComPtr<IOPCServerList> list = Query<IOPCServerList>();
  ASSERT_TRUE(common && list);
  // Starting from a non-null value makes the null check meaningful: had the call left the pointer
  // alone, it would still be 1. The same holds for the two pointers further down.
  LPWSTR s = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(common->GetErrorString(E_FAIL, &s), E_INVALIDARG);
  EXPECT_EQ(s, nullptr);
  LPOLESTR prog_id = reinterpret_cast<LPOLESTR>(1), user_type = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(list->GetClassDetails(CLSID_NULL, &prog_id, &user_type), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(prog_id, nullptr);
  EXPECT_EQ(user_type, nullptr);
}

TEST_F(OpcMarshal, ArraysOfStringsKeepOrderAndNullEntries) {
  com::ComPtr<IOPCItemProperties> properties = Query<IOPCItemProperties>();
  ASSERT_TRUE(properties);
  wchar_t item_id[] = L"锅炉.温度";

  DWORD count = 0;
  com::TaskMem<DWORD> ids;
  com::TaskMem<LPWSTR> descriptions;
  com::TaskMem<VARTYPE> types;
  // The three returned arrays are parallel, with `count` entries each. The count is asserted
  // before the loop so that the expected tables are not read past their end.
  ASSERT_EQ(properties->QueryAvailableProperties(item_id, &count, ids.put(), descriptions.put(),
                                                 types.put()),
            S_OK);
  ASSERT_EQ(count, std::size(kPropertyIds));
  for (DWORD i = 0; i < count; ++i) {
    EXPECT_EQ(ids[i], kPropertyIds[i]);
    EXPECT_EQ(types[i], kPropertyTypes[i]);
    // Must be fatal, because the next line builds a wstring from the pointer.
    ASSERT_NE(descriptions[i], nullptr);
    EXPECT_EQ(std::wstring(descriptions[i]), PropertyDescription(i, item_id)) << i;
    // Each description is its own allocation in addition to the array that points to it.
    CoTaskMemFree(descriptions[i]);
  }

  // The valid property sits between two without an item ID, so the answer must be null, string,
  // null. A marshaller that packed the non-null strings together would put the description at
  // index 0 and fail the check there.
  DWORD asked[] = {OPC_PROPERTY_DATATYPE, OPC_PROPERTY_DESCRIPTION, OPC_PROPERTY_VALUE};
  com::TaskMem<LPWSTR> item_ids;
  com::TaskMem<HRESULT> errors;
  // S_FALSE means the call worked but at least one entry failed, so the per-entry errors decide
  // which results count.
  ASSERT_EQ(properties->LookupItemIDs(item_id, 3, asked, item_ids.put(), errors.put()), S_FALSE);
  EXPECT_EQ(item_ids[0], nullptr);
  EXPECT_EQ(errors[0], OPC_E_INVALID_PID);
  ASSERT_NE(item_ids[1], nullptr);
  EXPECT_EQ(std::wstring(item_ids[1]), DescriptionItemId(item_id));
  EXPECT_EQ(errors[1], S_OK);
  EXPECT_EQ(item_ids[2], nullptr);
  EXPECT_EQ(errors[2], OPC_E_INVALID_PID);
  // Entries 0 and 2 are null here, which CoTaskMemFree accepts.
  for (int i = 0; i < 3; ++i) CoTaskMemFree(item_ids[i]);
}

com::Variant MakeStringArray(const std::vector<std::wstring>& texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  // For a one-dimensional array the address of a single LONG serves as the index list, hence the
  // LONG counter and the `&i` below.
  for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
    // The explicit length makes an empty text a BSTR of length zero rather than a null one, which
    // StringsOf would report as a marker.
    BSTR b = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
    SafeArrayPutElement(array, &i, b);  // copies
    SysFreeString(b);
  }
  return com::Variant::FromArray(VT_BSTR, array);
}

com::Variant MakeDoubleArray(const std::vector<double>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    double v = values[i];
    // A number is passed by its address, whereas a BSTR in MakeStringArray is passed as the
    // pointer itself.
    SafeArrayPutElement(array, &i, &v);
  }
  return com::Variant::FromArray(VT_R8, array);
}

// Any other type, a null array or more than one dimension gives an empty vector, so a wrong
// VARIANT shows up as a failed comparison with the expected texts instead of a crash.
std::vector<std::wstring> StringsOf(const VARIANT& v) {
  std::vector<std::wstring> out;
  if (v.vt != (VT_ARRAY | VT_BSTR) || !v.parray || SafeArrayGetDim(v.parray) != 1) return out;
  // These bounds describe an empty range, so if the bounds cannot be read the loop does not run.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    BSTR b = nullptr;
    SafeArrayGetElement(v.parray, &i, &b);
    out.emplace_back(b ? std::wstring(b, SysStringLen(b)) : L"<null>");
    // SafeArrayGetElement hands out a fresh copy of the string, which belongs to this function.
    SysFreeString(b);
  }
  return out;
}

// Follows the same rules as StringsOf for wrong types and bounds, but elements are plain values,
// so there is nothing to free.
std::vector<double> DoublesOf(const VARIANT& v) {
  std::vector<double> out;
  if (v.vt != (VT_ARRAY | VT_R8) || !v.parray || SafeArrayGetDim(v.parray) != 1) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    double d = 0;
    SafeArrayGetElement(v.parray, &i, &d);
    out.push_back(d);
  }
  return out;
}

TEST_F(OpcMarshal, WrittenArrayVariantsReadBackUnchanged) {
  com::ComPtr<IOPCSyncIO> io = Query<IOPCSyncIO>();
  ASSERT_TRUE(io);
  // The texts cover an empty string and a character outside the basic plane. With 16-bit wchar_t,
  // 𝄞 takes two units, so the third text is 2 + 1 + 2 + 1 + 2 = 8 units long, and a length counted
  // in characters would cut it short.
  const std::vector<std::wstring> texts = {L"温度", L"", L"压力 𝄞 Pa", L"流量"};
  const std::vector<double> numbers = {1.5, -273.15, 0.0, 1e300, -1e-300};

  OPCHANDLE handles[] = {11, 12};
  VARIANT values[2];
  com::Variant strings = MakeStringArray(texts);
  com::Variant doubles = MakeDoubleArray(numbers);
  // A plain struct copy: values[0] and `strings` now share one SAFEARRAY. The copies must not be
  // cleared, and the two owners have to live until Write returns.
  values[0] = *strings.get();
  values[1] = *doubles.get();
  com::TaskMem<HRESULT> write_errors;
  ASSERT_EQ(io->Write(2, handles, values, write_errors.put()), S_OK);
  EXPECT_EQ(write_errors[0], S_OK);
  EXPECT_EQ(write_errors[1], S_OK);

  // Read them back, with a handle the server never saw in between.
  OPCHANDLE read_handles[] = {12, 99, 11};
  com::TaskMem<OPCITEMSTATE> states;
  com::TaskMem<HRESULT> read_errors;
  // The handles are asked for in another order than they were written, so results must follow the
  // request: doubles at index 0, strings at index 2. Handle 99 fails on its own and turns the
  // overall result into S_FALSE.
  ASSERT_EQ(io->Read(OPC_DS_CACHE, 3, read_handles, states.put(), read_errors.put()), S_FALSE);

  EXPECT_EQ(read_errors[0], S_OK);
  EXPECT_EQ(states[0].hClient, 12u);
  EXPECT_EQ(states[0].wQuality, OPC_QUALITY_GOOD);
  // A FILETIME counts 100 ns steps from 1601, so the high half is nonzero for any present-day time
  // and zero if the field was never filled.
  EXPECT_NE(states[0].ftTimeStamp.dwHighDateTime, 0u);
  EXPECT_EQ(DoublesOf(states[0].vDataValue), numbers);

  EXPECT_EQ(read_errors[1], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(states[1].vDataValue.vt, VT_EMPTY);
  EXPECT_EQ(states[1].wQuality, OPC_QUALITY_BAD);

  EXPECT_EQ(read_errors[2], S_OK);
  EXPECT_EQ(states[2].hClient, 11u);
  EXPECT_EQ(StringsOf(states[2].vDataValue), texts);

  // Freeing the state array does not release what its VARIANTs point to. Clearing the VT_EMPTY
  // entry in the middle is harmless.
  for (int i = 0; i < 3; ++i) VariantClear(&states[i].vDataValue);
}

TEST_F(OpcMarshal, WrittenValuesComeBackThroughADataChangeCallback) {
  com::ComPtr<IOPCSyncIO> io = Query<IOPCSyncIO>();
  com::ComPtr<IOPCAsyncIO2> async_io = Query<IOPCAsyncIO2>();
  ASSERT_TRUE(io && async_io);
  com::ComPtr<DataSink> sink = com::Make<DataSink>();
  com::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  // The sink has to be connected before Refresh2, since the data it asks for is delivered through
  // this connection.
  ASSERT_TRUE(AdviseDataSink(sink->GetUnknown(), &point, &cookie));

  const std::vector<std::wstring> texts = {L"开", L"关 𝄞"};
  OPCHANDLE handles[] = {5, 6};
  com::Variant strings = MakeStringArray(texts);
  com::Variant number = com::Variant::FromDouble(-12.25);
  VARIANT values[] = {*strings.get(), *number.get()};
  com::TaskMem<HRESULT> write_errors;
  ASSERT_EQ(io->Write(2, handles, values, write_errors.put()), S_OK);

  DWORD cancel_id = 0;
  // The values do not come back from this call but later through OnDataChange on another thread.
  // The arbitrary number 4321 is expected back as the transaction, which ties the callback to this
  // request.
  ASSERT_EQ(async_io->Refresh2(OPC_DS_CACHE, 4321, &cancel_id), S_OK);
  EXPECT_EQ(cancel_id, kCancelId);
  DataSink::Change change;
  ASSERT_TRUE(sink->WaitForChange(&change)) << "no OnDataChange arrived";
  EXPECT_EQ(change.transaction, 4321u);
  EXPECT_EQ(change.group, kGroupClientHandle);
  // Fatal, because the lines below index entries 0 and 1. As the sink fills its vectors together,
  // two handles also guarantee two values and two times.
  ASSERT_EQ(change.handles, (std::vector<OPCHANDLE>{5, 6}));
  EXPECT_EQ(StringsOf(*change.values[0].get()), texts);
  // The type is settled first, because dblVal is a union member and means something only for
  // VT_R8.
  ASSERT_EQ(change.values[1].type(), VT_R8);
  EXPECT_EQ(change.values[1]->dblVal, -12.25);
  EXPECT_EQ(change.qualities, (std::vector<WORD>{OPC_QUALITY_GOOD, OPC_QUALITY_GOOD}));
  EXPECT_NE(change.times[1].dwHighDateTime, 0u);
  EXPECT_EQ(change.errors, (std::vector<HRESULT>{S_OK, S_OK}));

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// Every data change that reaches our sink from another process brings its VARIANT array; the stub
// must give it back after the call. A gateway receives thousands of these an hour for months.
TEST_F(OpcMarshal, DataChangesFromAnotherProcessLeaveNoMemoryBehind) {
  com::ComPtr<IOPCSyncIO> io = Query<IOPCSyncIO>();
  com::ComPtr<IOPCAsyncIO2> async_io = Query<IOPCAsyncIO2>();
  ASSERT_TRUE(io && async_io);
  com::ComPtr<CountingSink> sink = com::Make<CountingSink>();
  com::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  ASSERT_TRUE(AdviseDataSink(sink->GetUnknown(), &point, &cookie));

  // 2,000 values: each data change carries 2,000 VARIANTs (48,000 bytes) into this process.
  constexpr DWORD kValues = 2000;
  std::vector<OPCHANDLE> handles(kValues);
  // The elements start zeroed, and each is then given a plain double, so no VARIANT here owns
  // memory that would need clearing.
  std::vector<VARIANT> values(kValues);
  for (DWORD i = 0; i < kValues; ++i) {
    handles[i] = 100 + i;
    values[i].vt = VT_R8;
    values[i].dblVal = i * 0.5;
  }
  com::TaskMem<HRESULT> write_errors;
  ASSERT_EQ(io->Write(kValues, handles.data(), values.data(), write_errors.put()), S_OK);

  int changes = 0;
  // Each round waits for its own change before asking for the next. The target is the sink's
  // running total: refresh(5) waits for 1 to 5, and refresh(40) continues with 6 to 45. The first
  // failure or timeout ends the loop with false.
  const auto refresh = [&](int times) {
    for (int i = 0; i < times; ++i) {
      DWORD cancel_id = 0;
      if (async_io->Refresh2(OPC_DS_CACHE, 1, &cancel_id) != S_OK) return false;
      if (!sink->WaitForChanges(++changes)) return false;
    }
    return true;
  };
  ASSERT_TRUE(refresh(5));  // the stub's and the heaps' first allocations
  // The sink signals before its call has returned to the stub, so either reading may still include
  // the memory of one change in flight. The limit below has to leave room for that.
  const size_t before = BusyHeapBytes();
  constexpr int kChanges = 40;
  ASSERT_TRUE(refresh(kChanges));
  const size_t after = BusyHeapBytes();
  const size_t perChange = kValues * sizeof(VARIANT);
  // With 48,000 bytes per change the limit is 40 * 48,000 / 4 = 480,000 bytes. Keeping every
  // VARIANT array would add 1,920,000, while one array still in flight adds only 48,000. The
  // subtraction in the message cannot wrap, as it is evaluated only when `after` is the larger.
  EXPECT_LT(after, before + kChanges * perChange / 4)
      << "the heaps grew by " << (after - before) / kChanges << " bytes per data change";

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(OpcMarshal, ItemDefinitionsAndAttributesCarryTheirStringsAndBlobs) {
  com::ComPtr<IOPCItemMgt> items = Query<IOPCItemMgt>();
  ASSERT_TRUE(items);
  wchar_t path[] = L"通道 1";
  wchar_t temperature[] = L"锅炉.温度";
  wchar_t empty[] = L"";
  wchar_t pressure[] = L"锅炉.压力 𝄞";
  BYTE blob[] = {1, 2, 3, 250};
  OPCITEMDEF defs[3] = {};
  defs[0] = {path, temperature, TRUE, 1, sizeof(blob), blob, VT_R4, 0};
  defs[1] = {nullptr, empty, TRUE, 2, 0, nullptr, VT_EMPTY, 0};      // refused
  defs[2] = {nullptr, pressure, FALSE, 3, 0, nullptr, VT_EMPTY, 0};  // no access path

  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  // One refused definition makes the whole call S_FALSE, yet both arrays still have three entries
  // in the order of `defs`.
  ASSERT_EQ(items->AddItems(3, defs, results.put(), errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_INVALIDITEMID);
  EXPECT_EQ(errors[2], S_OK);
  EXPECT_EQ(results[0].hServer, kFirstItemHandle);
  EXPECT_EQ(results[0].vtCanonicalDataType, VT_R4);
  EXPECT_EQ(results[0].dwAccessRights, static_cast<DWORD>(OPC_READABLE | OPC_WRITEABLE));
  // Size and pointer are both fatal checks, because the comparison below reads four bytes through
  // the pointer.
  ASSERT_EQ(results[0].dwBlobSize, sizeof(blob));
  ASSERT_NE(results[0].pBlob, nullptr);
  // The server returns the blob reversed, {1, 2, 3, 250} becoming {250, 3, 2, 1}, so a match shows
  // that the bytes made the trip in both directions.
  EXPECT_EQ(std::vector<BYTE>(results[0].pBlob, results[0].pBlob + 4),
            (std::vector<BYTE>{250, 3, 2, 1}));
  EXPECT_EQ(results[1].pBlob, nullptr);
  // The refused definition uses up no server handle, so the third one gets the second number.
  EXPECT_EQ(results[2].hServer, kFirstItemHandle + 1);
  EXPECT_EQ(results[2].vtCanonicalDataType, VT_R8);
  EXPECT_EQ(results[2].dwBlobSize, 0u);
  // Each blob is a separate allocation. Those of entries without a blob are null and are ignored.
  for (int i = 0; i < 3; ++i) CoTaskMemFree(results[i].pBlob);

  com::ComPtr<IEnumOPCItemAttributes> attributes;
  // The parameter is declared as IUnknown** for any enumerator, but the pointer returned is of the
  // interface named by the IID, so the cast stores it with its real type.
  ASSERT_EQ(items->CreateEnumerator(IID_IEnumOPCItemAttributes,
                                    reinterpret_cast<IUnknown**>(attributes.put())), S_OK);
  ASSERT_TRUE(attributes);
  com::TaskMem<OPCITEMATTRIBUTES> listed;
  ULONG fetched = 0;
  // Asked for more than there are: the array is as long as the count fetched.
  ASSERT_EQ(attributes->Next(10, listed.put(), &fetched), S_FALSE);
  // Bounds the loop and the expected arrays, which have two entries. The item refused by AddItems
  // is not listed.
  ASSERT_EQ(fetched, 2u);
  const std::wstring expected_ids[] = {temperature, pressure};
  // The second item was added with a null access path and is expected back with an empty string,
  // not a null pointer.
  const std::wstring expected_paths[] = {path, L""};
  for (ULONG i = 0; i < fetched; ++i) {
    OPCITEMATTRIBUTES& a = listed[i];
    ASSERT_NE(a.szItemID, nullptr);
    ASSERT_NE(a.szAccessPath, nullptr);
    EXPECT_EQ(std::wstring(a.szItemID), expected_ids[i]);
    EXPECT_EQ(std::wstring(a.szAccessPath), expected_paths[i]);
    EXPECT_EQ(a.hServer, kFirstItemHandle + i);
    EXPECT_EQ(a.dwEUType, OPC_ANALOG);
    EXPECT_EQ(DoublesOf(a.vEUInfo), (std::vector<double>{kEuRange[0], kEuRange[1]}));
    // The struct array does not own what its members point to, so both strings, the blob and the
    // SAFEARRAY in the VARIANT are released for each entry.
    CoTaskMemFree(a.szItemID);
    CoTaskMemFree(a.szAccessPath);
    CoTaskMemFree(a.pBlob);
    VariantClear(&a.vEUInfo);
  }
  // These are plain fields, still readable after the nested memory was freed. Client handle 3
  // directly after 1 confirms that the refused item, handle 2, was left out.
  EXPECT_EQ(listed[0].hClient, 1u);
  EXPECT_TRUE(listed[0].bActive);
  EXPECT_EQ(listed[1].hClient, 3u);
  EXPECT_FALSE(listed[1].bActive);

  // At the end: nothing more, and no array.
  com::TaskMem<OPCITEMATTRIBUTES> none;
  // `fetched` still holds 2 from the previous call, so the zero checked next must have been
  // written by this one.
  EXPECT_EQ(attributes->Next(1, none.put(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(OpcMarshal, ShutdownNoticeComesFromAServerWorkerThreadIntoOurSink) {
  com::ComPtr<IOPCCommon> common = Query<IOPCCommon>();
  com::ComPtr<IConnectionPointContainer> container = Query<IConnectionPointContainer>();
  ASSERT_TRUE(common && container);
  com::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, point.put()), S_OK);

  com::ComPtr<ShutdownSink> sink = com::Make<ShutdownSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
  // Advise leaves references behind for the server's side, on top of the one in `sink`. The wait
  // at the end of the test checks that they are gone again.
  EXPECT_GT(sink->References(), 1u) << "the server holds our sink while advised";

  const std::wstring client_name = L"远程客户端 𝄞";
  // Setting the client name is what prompts the notice, so the sink must already be advised. The
  // expected reason is derived from this name, which takes the string to the server and back.
  ASSERT_EQ(common->SetClientName(client_name.c_str()), S_OK);
  std::wstring reason;
  DWORD thread = 0;
  // Blocking here does not hold up the callback: in a multithreaded apartment COM delivers it on
  // another thread, with no message loop needed on this one.
  ASSERT_TRUE(sink->WaitForNotice(&reason, &thread)) << "no ShutdownRequest arrived";
  EXPECT_EQ(reason, ShutdownReason(client_name));
  EXPECT_NE(thread, GetCurrentThreadId()) << "a callback must arrive on a COM thread of ours";

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The first call removed the connection, so the same cookie must no longer be known.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  // The server gives back its references on our sink (its worker may still be returning from
  // the call): in the end only ours is left.
  for (int i = 0; i < 200 && sink->References() != 1; ++i) Sleep(50);
  // The loop gives up after 200 sleeps of 50 ms, about ten seconds, so the count is checked once
  // more here and a reference that was kept fails the test.
  EXPECT_EQ(sink->References(), 1u);
}

}  // namespace
}  // namespace marshal_test
