// The host's side of Drumlin in-process: tags, pushes, client writes reported to the receiver.
#include "drumlin/server_object_impl.h"

#include <gtest/gtest.h>
#include <oleauto.h>

#include <mutex>
#include <string>
#include <vector>

#include "idl/opcerror.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "drumlin/class_factory.h"
#include "drumlin/module.h"
#include "drumlin/name_table.h"
#include "drumlin/opc_server.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"

namespace {

using drumlin_test::WaitUntil;

// Drives the server object as a host does and looks at the outcome from both ends: the data
// manager's cache for what the host pushed, and this receiver for what clients wrote. Pushes and
// write reports are handled on other threads, so tests flush or wait before they look, and the
// receiver guards its list with a mutex. Groups and items are made through the class factory, as
// for a real client. Each test gets a new server object, but the name table and its handles last
// for the whole process.
class RecordingReceiver : public COPCReceiveData {
 public:
  // Holds copies of the name and value, because the pointers passed to the callback belong to the
  // caller.
  struct Write {
    std::string name;
    DWORD handle;
    com::Variant value;
    WORD quality;
  };
  // May run on a library thread while the test thread polls Writes, hence the lock around the
  // append.
  void OnWriteValue(const char* name, DWORD handle, const FILETIME*, const VARIANT* value, WORD quality) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(Write{name, handle, com::Variant(*value), quality});
  }
  void OnReserved1(DWORD) override {}
  void LogMessage(int, const char*, ...) override {}
  void OnReserved3(DWORD, DWORD) override {}
  // Returns a copy made under the lock, so the caller can examine it while further writes arrive.
  std::vector<Write> Writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::vector<Write> writes_;
};

class DrumlinHostInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    object_ = DrumlinCreateServerObject();
    ASSERT_NE(object_, nullptr);
    object_->SetBrowseDelimiter("\\");
    // The receiver is a fixture member and so outlives the server object, which TearDown destroys
    // before the members go.
    object_->SetDataReceiver(&receiver_);
  }
  void TearDown() override {
    object_->StopServer();
    EXPECT_EQ(DrumlinDestroyServerObject(object_), 1);
  }

  // Looked up anew on each call; the reference is good only as long as the current server exists.
  opcData::COPCDataManager& Manager() { return Du_REZ::CModule::Instance().Server()->DataManager(); }

  // The data manager has handled everything pushed before: a marker tag pushed last is cached.
  void Flush() {
    // Static, so the number goes on rising from test to test and each flush waits for a value not
    // used before. With a fixed value, a second flush in the same test would be satisfied at once
    // by the first one's cache entry.
    static long marker = 0;
    // From the second flush on the same server object this is refused as a duplicate. The result
    // is ignored, and the handle is taken from the name table below instead.
    object_->AddTag("flush.marker", VT_I4, false);
    ++marker;
    ASSERT_TRUE(object_->UpdateTagByName("flush.marker", object_->GetNullTimestamp(), 0xC0, marker));
    const DWORD handle = opcData::CNameTable::Instance().GetHandle("flush.marker");
    // An entry not yet written cannot pass for the marker, which is at least 1.
    ASSERT_TRUE(WaitUntil([&] { return Manager().ReadCache(handle).value.lVal == marker; }));
  }

  // A group of the server object, as a client gets it.
  com::ComPtr<IOPCItemMgt> AddGroup(const wchar_t* name, OPCHANDLE* serverHandle = nullptr) {
    // The connection is released on return; the group the caller receives must stay usable without
    // it.
    com::ComPtr<IOPCServer> server;
    EXPECT_EQ(Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server.put_void()), S_OK);
    com::ComPtr<IOPCItemMgt> group;
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    // Any success code will do, since AddGroup may report that it revised the requested update
    // rate.
    EXPECT_TRUE(SUCCEEDED(server->AddGroup(name, TRUE, 100, 7, nullptr, nullptr, 0, &handle, &revised,
                                           IID_IOPCItemMgt, reinterpret_cast<IUnknown**>(group.put()))));
    if (serverHandle) *serverHandle = handle;
    return group;
  }

  // Adds the items; their server handles, or an empty vector when AddItems failed.
  std::vector<OPCHANDLE> AddItems(IOPCItemMgt* group, const std::vector<std::wstring>& ids, HRESULT* result = nullptr,
                                  std::vector<HRESULT>* errors = nullptr) {
    std::vector<OPCITEMDEF> defs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      defs[i].szAccessPath = const_cast<wchar_t*>(L"");
      // Points into the caller's strings, which have to stay unchanged until AddItems returns.
      defs[i].szItemID = const_cast<wchar_t*>(ids[i].c_str());
      defs[i].bActive = TRUE;
      // Client handles count up from 100 in the order of the IDs: the first item gets 100, the
      // second 101. The synchronous read test checks for this 100.
      defs[i].hClient = static_cast<OPCHANDLE>(100 + i);
    }
    com::TaskMem<OPCITEMRESULT> results;
    com::TaskMem<HRESULT> errs;
    const HRESULT hr = group->AddItems(static_cast<DWORD>(ids.size()), defs.data(), results.put(), errs.put());
    if (result) *result = hr;
    std::vector<OPCHANDLE> handles;
    // When the whole call failed there are no result arrays to read.
    if (FAILED(hr)) return handles;
    for (size_t i = 0; i < ids.size(); ++i) {
      // Refused items get an entry too, so the length of the vector equals the number of IDs and
      // says nothing about how many were accepted. The errors tell that.
      handles.push_back(results[i].hServer);
      if (errors) errors->push_back(errs[i]);
    }
    return handles;
  }

  com::ScopedComInit com_;
  COPCServerObject* object_ = nullptr;
  RecordingReceiver receiver_;
};

TEST_F(DrumlinHostInterfaceTest, AddTagGivesOneHandlePerNameForTheLifeOfTheProcess) {
  const DWORD handle = object_->AddTag("Line\\Flow", VT_R8, false);
  EXPECT_NE(handle, 0xFFFFFFFFu);
  EXPECT_EQ(object_->AddTag("Line\\Flow", VT_R8, false), 0xFFFFFFFFu);
  object_->StopServer();  // empties the tag list
  // Accepted because the list is empty again, yet the handle is the old one: the name table keeps
  // its names when the server forgets its tags.
  EXPECT_EQ(object_->AddTag("Line\\Flow", VT_R8, false), handle);
  object_->UnregisterServer();  // empties it too
  EXPECT_EQ(object_->AddTag("Line\\Flow", VT_R8, false), handle);
  EXPECT_EQ(object_->AddTag(nullptr, VT_R8, false), 0xFFFFFFFFu);
}

TEST_F(DrumlinHostInterfaceTest, UpdatesThatMustBeRefused) {
  object_->AddTag("Line\\Flow", VT_R8, false);
  const FILETIME now = object_->GetNullTimestamp();
  const double values[2] = {1, 2};
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = 1;
  EXPECT_FALSE(object_->UpdateTagByName("Line\\Nothing", now, 0xC0, 1.0));  // never added
  EXPECT_FALSE(object_->UpdateTagByName("line\\flow", now, 0xC0, 1.0));     // letter case differs
  EXPECT_FALSE(object_->UpdateTagByName(nullptr, now, 0xC0, &v));
  EXPECT_FALSE(object_->UpdateTagByName("Line\\Flow", now, 0xC0, static_cast<const VARIANT*>(nullptr)));
  // Arrays without values: refused, never dereferenced.
  EXPECT_FALSE(object_->UpdateTagByName("Line\\Flow", now, 0xC0, static_cast<const double*>(nullptr), 3));
  // The casts choose the overload; a bare nullptr would fit each of the array versions equally
  // well.
  EXPECT_FALSE(object_->UpdateTagByName("Line\\Flow", now, 0xC0, static_cast<const float*>(nullptr), 3));
  EXPECT_FALSE(object_->UpdateTagByName("Line\\Flow", now, 0xC0, static_cast<const long*>(nullptr), 3));
  // By handle no name has to be found first; the missing array alone is reason enough to refuse.
  EXPECT_FALSE(object_->UpdateTagByHandle(1, now, 0xC0, static_cast<const double*>(nullptr), 3));
  EXPECT_FALSE(object_->UpdateTagByHandle(1, now, 0xC0, static_cast<const float*>(nullptr), 3));
  EXPECT_FALSE(object_->UpdateTagByHandle(1, now, 0xC0, static_cast<const long*>(nullptr), 3));
  // The counterpart: the same tag with a real array is accepted, so the refusals above are due to
  // their arguments.
  EXPECT_TRUE(object_->UpdateTagByName("Line\\Flow", now, 0xC0, values, 2));
}

TEST_F(DrumlinHostInterfaceTest, PushedValuesReachTheCacheWithTheirTypeAndTime) {
  const DWORD flow = object_->AddTag("Line\\Flow", VT_R8, false);
  const DWORD levels = object_->AddTag("Line\\Levels", VT_ARRAY | VT_I4, false);
  const DWORD stamped = object_->AddTag("Line\\Stamped", VT_R4, false);
  // A lower bound for the time the library puts on the push that carries the null timestamp.
  FILETIME before;
  CoFileTimeNow(&before);
  ASSERT_TRUE(object_->UpdateTagByName("Line\\Flow", object_->GetNullTimestamp(), 0xC0, 2.5));
  // A null array is refused even with a count of 0; the next push shows that a count of 0 with a
  // valid pointer is accepted.
  ASSERT_TRUE(object_->UpdateTagByHandle(levels, object_->GetNullTimestamp(), 0xC0, static_cast<const long*>(nullptr), 0) == false);
  const long none[1] = {0};
  ASSERT_TRUE(object_->UpdateTagByHandle(levels, object_->GetNullTimestamp(), 0xC0, none, 0));
  // Low half 0, high half 12345. Only a timestamp with both halves zero stands for "now", so this
  // one has to arrive as given.
  const FILETIME half_zero = {0, 12345};
  ASSERT_TRUE(object_->UpdateTagByHandle(stamped, half_zero, 0x40, 1.5f));
  Flush();

  const CAG_ValueBuffer f = Manager().ReadCache(flow);
  EXPECT_EQ(f.value.vt, VT_R8);
  EXPECT_EQ(f.value.dblVal, 2.5);
  EXPECT_EQ(f.name, "Line\\Flow");
  EXPECT_EQ(f.source, kSourceHost);
  // A zero timestamp is replaced by the time of the push.
  EXPECT_GE(CompareFileTime(&f.timestamp, &before), 0);

  const CAG_ValueBuffer l = Manager().ReadCache(levels);
  ASSERT_EQ(l.value.vt, VT_ARRAY | VT_I4);  // a count of 0 pushes an empty array
  EXPECT_EQ(l.value.parray->rgsabound[0].cElements, 0u);

  const CAG_ValueBuffer s = Manager().ReadCache(stamped);
  EXPECT_EQ(s.timestamp.dwLowDateTime, 0u);  // only one half zero: used unchanged
  EXPECT_EQ(s.timestamp.dwHighDateTime, 12345u);
  EXPECT_EQ(s.quality, 0x40);
  EXPECT_EQ(s.value.vt, VT_R4);
}

TEST_F(DrumlinHostInterfaceTest, ClientWritesReachTheReceiverAndHostPushesDoNot) {
  object_->AddTag("Line\\Setpoint", VT_R8, false);
  // The last argument makes the tag read-only for clients, which the refused write below shows.
  object_->AddTag("Line\\Serial", VT_I4, true);
  // A host push to the very tag the client writes later; if pushes were reported back, the
  // receiver would hold two entries instead of one.
  ASSERT_TRUE(object_->UpdateTagByName("Line\\Setpoint", object_->GetNullTimestamp(), 0xC0, 1.0));
  com::ComPtr<IOPCItemMgt> group = AddGroup(L"writers");
  ASSERT_TRUE(group);
  const std::vector<OPCHANDLE> handles = AddItems(group.get(), {L"Line\\Setpoint", L"Line\\Serial"});
  ASSERT_EQ(handles.size(), 2u);
  com::ComPtr<IOPCSyncIO> io = group.query<IOPCSyncIO>();
  VARIANT values[2];
  values[0].vt = VT_R8;
  values[0].dblVal = 42.5;
  values[1].vt = VT_I4;
  values[1].lVal = 7;
  com::TaskMem<HRESULT> errors;
  // One write is accepted and one refused, so the call as a whole answers S_FALSE and the details
  // are in the errors array.
  EXPECT_EQ(io->Write(2, const_cast<OPCHANDLE*>(handles.data()), values, errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
  // The report comes from a worker thread after Write has returned, so it has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return !receiver_.Writes().empty(); }));
  Flush();  // anything else would have been reported by now
  const auto writes = receiver_.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].name, "Line\\Setpoint");
  // The item's server handle and the handle reported to the host are the same number.
  EXPECT_EQ(writes[0].handle, handles[0]);
  EXPECT_EQ(writes[0].value.type(), VT_R8);
  EXPECT_EQ(writes[0].value->dblVal, 42.5);
  // The client gave no quality with its write; the host is told good.
  EXPECT_EQ(writes[0].quality, 0xC0);
}

// The host's memory behind a by-reference VARIANT is its own again once the call returns.
TEST_F(DrumlinHostInterfaceTest, HostValuesAreHeldByValue) {
  object_->AddTag("Line\\Level", VT_R8, false);
  const DWORD handle = opcData::CNameTable::Instance().GetHandle("Line\\Level");
  double level = 4.5;
  VARIANT by_reference;
  by_reference.vt = VT_R8 | VT_BYREF;
  by_reference.pdblVal = &level;
  ASSERT_TRUE(object_->UpdateTagByName("Line\\Level", object_->GetNullTimestamp(), 0xC0, &by_reference));
  // Changed before the flush, while the push may still be queued. Had only the pointer been kept,
  // the cache could show -1 instead of 4.5.
  level = -1;
  Flush();
  CAG_ValueBuffer cached = Manager().ReadCache(handle);
  EXPECT_EQ(cached.value.vt, VT_R8);
  EXPECT_EQ(cached.value.dblVal, 4.5);
  // The recorded type has lost the VT_BYREF flag as well.
  EXPECT_EQ(cached.valueType, VT_R8);
  // An interface pointer is no value.
  auto sink = com::Make<drumlin_test::DataChangeRecorder>();
  VARIANT object;
  object.vt = VT_UNKNOWN;
  object.punkVal = sink->GetUnknown();
  EXPECT_FALSE(object_->UpdateTagByHandle(handle, object_->GetNullTimestamp(), 0xC0, &object));
}

TEST_F(DrumlinHostInterfaceTest, SyncReadAnswersTheStoredQuality) {
  object_->AddTag("Line\\Flow", VT_R8, false);
  ASSERT_TRUE(object_->UpdateTagByName("Line\\Flow", object_->GetNullTimestamp(), object_->GetQualityBad(), 3.0));
  Flush();
  com::ComPtr<IOPCItemMgt> group = AddGroup(L"reader");
  std::vector<OPCHANDLE> handles = AddItems(group.get(), {L"Line\\Flow"});
  ASSERT_EQ(handles.size(), 1u);
  // Puts an unknown handle beside a valid one, so the read succeeds in part and answers S_FALSE.
  handles.push_back(0x7FFFFFF0);  // not an item of the group
  com::ComPtr<IOPCSyncIO> io = group.query<IOPCSyncIO>();
  com::TaskMem<OPCITEMSTATE> states;
  com::TaskMem<HRESULT> errors;
  ASSERT_EQ(io->Read(OPC_DS_CACHE, 2, handles.data(), states.put(), errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(states[0].wQuality, 0x00);  // bad stays bad
  EXPECT_EQ(states[0].vDataValue.dblVal, 3.0);
  // 100 is the client handle the AddItems helper gave its first item.
  EXPECT_EQ(states[0].hClient, 100u);
  EXPECT_EQ(errors[1], E_FAIL);
  // A refused entry still gets a defined quality in its state.
  EXPECT_EQ(states[1].wQuality, 0x1C);
  // The value inside the state belongs to the caller and needs clearing of its own; freeing the
  // array would not release what a variant points to.
  VariantClear(&states[0].vDataValue);
}

TEST_F(DrumlinHostInterfaceTest, AddItemsRefusesUnknownAndRepeatedItems) {
  object_->AddTag("Line\\Flow", VT_R8, false);
  com::ComPtr<IOPCItemMgt> group = AddGroup(L"items");
  HRESULT result = S_OK;
  std::vector<HRESULT> errors;
  // The third ID repeats the first within one call, so duplicates must be noticed against items
  // accepted moments earlier, not only against those of previous calls.
  AddItems(group.get(), {L"Line\\Flow", L"Line\\Unknown", L"Line\\Flow"}, &result, &errors);
  EXPECT_EQ(result, S_FALSE);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(errors[2], E_FAIL);
  // The item ID a client asked for got its handle: the host adding it later gets the same one.
  const DWORD asked = opcData::CNameTable::Instance().GetHandle("Line\\Unknown");
  // Getting a handle and not 0xFFFFFFFF also shows that the client's refused request did not put
  // the name into the tag list.
  EXPECT_EQ(object_->AddTag("Line\\Unknown", VT_I4, false), asked);
}

TEST_F(DrumlinHostInterfaceTest, ItemAttributeEnumeratorNextSkipReset) {
  object_->AddTag("Line\\Flow", VT_R8, false);
  object_->AddTag("Line\\Serial", VT_I4, true);
  com::ComPtr<IOPCItemMgt> group = AddGroup(L"attributes");
  // Added in the reverse order of the tags, so that enumeration by server handle can be told from
  // enumeration by insertion.
  const std::vector<OPCHANDLE> handles = AddItems(group.get(), {L"Line\\Serial", L"Line\\Flow"});
  ASSERT_EQ(handles.size(), 2u);
  com::ComPtr<IUnknown> unknown;
  // A group enumerates its item attributes only; another interface ID is an invalid argument.
  EXPECT_EQ(group->CreateEnumerator(IID_IEnumString, unknown.put()), E_INVALIDARG);
  ASSERT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, unknown.put()), S_OK);
  com::ComPtr<IEnumOPCItemAttributes> items = unknown.query<IEnumOPCItemAttributes>();
  ASSERT_TRUE(items);

  // Fetches through Next, collects the item IDs and frees what came back: the strings and the
  // variant of each entry first, then the array that holds them.
  auto next = [&](ULONG celt, ULONG* fetched, std::vector<std::wstring>* ids) {
    OPCITEMATTRIBUTES* array = nullptr;
    const HRESULT hr = items->Next(celt, &array, fetched);
    for (ULONG i = 0; i < *fetched; ++i) {
      ids->push_back(array[i].szItemID);
      CoTaskMemFree(array[i].szItemID);
      CoTaskMemFree(array[i].szAccessPath);
      VariantClear(&array[i].vEUInfo);
    }
    CoTaskMemFree(array);
    return hr;
  };
  // Starts at a value no call here can return, so the checks show that Next really wrote the
  // count.
  ULONG fetched = 99;
  std::vector<std::wstring> ids;
  EXPECT_EQ(next(3, &fetched, &ids), S_FALSE);  // three asked, two there
  EXPECT_EQ(fetched, 2u);
  // In server-handle order: the tags' handles were given in AddTag order.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], L"Line\\Flow");
  EXPECT_EQ(ids[1], L"Line\\Serial");
  // At the end the count must be set to 0, or the loop in the helper would read entries that are
  // not there.
  EXPECT_EQ(next(1, &fetched, &ids), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(items->Reset(), S_OK);
  // Past Line\Flow, so the next fetch must give Line\Serial.
  EXPECT_EQ(items->Skip(1), S_OK);
  ids.clear();
  EXPECT_EQ(next(1, &fetched, &ids), S_OK);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], L"Line\\Serial");
  EXPECT_EQ(items->Reset(), S_OK);
  // Skipping two of two items lands exactly on the end, and that already answers S_FALSE, whereas
  // skipping one above gave S_OK.
  EXPECT_EQ(items->Skip(2), S_FALSE);  // at the end
  OPCITEMATTRIBUTES* array = nullptr;
  EXPECT_EQ(items->Next(0, &array, &fetched), E_INVALIDARG);
  // The fetched count is required here even though a valid array pointer is passed.
  EXPECT_EQ(items->Next(2, &array, nullptr), E_POINTER);
}

TEST_F(DrumlinHostInterfaceTest, DestroyRefusesNullAndStrangers) {
  EXPECT_EQ(DrumlinDestroyServerObject(nullptr), 0);
  // A live object of another class. It has to be turned down without a virtual call through it,
  // which would run one of the receiver's own functions.
  COPCServerObject* stranger = reinterpret_cast<COPCServerObject*>(&receiver_);
  EXPECT_EQ(DrumlinDestroyServerObject(stranger), 0);
  COPCServerObject* second = DrumlinCreateServerObject();
  ASSERT_NE(second, nullptr);
  // Destroying the second object must leave the fixture's own alone; TearDown still expects 1 for
  // that one.
  EXPECT_EQ(DrumlinDestroyServerObject(second), 1);
  // The memory behind the pointer is gone, so the answer may depend only on the pointer's value.
  EXPECT_EQ(DrumlinDestroyServerObject(second), 0);  // gone already
}

TEST_F(DrumlinHostInterfaceTest, ClassFactoryRefusesAggregationAndSharesOneServer) {
  Du_REZ::CDrumlinClassFactory& factory = Du_REZ::CDrumlinClassFactory::Instance();
  com::ComPtr<IUnknown> unknown;
  // The factory merely serves as a non-null outer object; any aggregation request is refused,
  // whoever the outer is.
  EXPECT_EQ(factory.CreateInstance(reinterpret_cast<IUnknown*>(&factory), IID_IUnknown, unknown.put_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(unknown);
  com::ComPtr<IOPCServer> a, b;
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IOPCServer, a.put_void()), S_OK);
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IOPCServer, b.put_void()), S_OK);
  // Each client its own connection, over one server object: a group added by one is the other's.
  EXPECT_NE(a.get(), b.get());
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> added, found;
  ASSERT_EQ(a->AddGroup(L"common", TRUE, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown, added.put()),
            S_OK);
  ASSERT_EQ(b->GetGroupByName(L"common", IID_IUnknown, found.put()), S_OK);
  // Both were asked for as IID_IUnknown, so equal pointers prove that it is one group and not two
  // of the same name.
  EXPECT_EQ(found.get(), added.get());
}

}  // namespace
