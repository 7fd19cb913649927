// Drumlin across processes under Wine: the plant simulator hosts it (loading Drumlin.dll at run
// time, as Harlin does), this test is an OPC client, and opccli is a second client.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <olectl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "idl/opcerror.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"
#include "platform/testbed/child_process.h"
#include "tools/plantsim/plant_identity.h"

namespace {

using testbed::ChildProcess;
using drumlin_test::DataChangeRecorder;
using testbed::WindowsPath;

const std::wstring kPlantSimulator = WindowsPath(PLANTSIM_EXE);
const std::wstring kOpcCli = WindowsPath(OPCCLI_EXE);

constexpr wchar_t kSetpoint[] = L"Plant\\Line1\\Setpoint";  // R8, writable, never pushed by the plant
constexpr wchar_t kMode[] = L"Plant\\Line2\\Mode";          // BSTR, writable, never pushed
constexpr wchar_t kCounter[] = L"Plant\\Line1\\Counter";    // I4, +1 every tick
constexpr wchar_t kVersion[] = L"Plant\\Info\\Version";     // BSTR, read-only, pushed once at start

struct Group {
  com::ComPtr<IOPCItemMgt> items;
  OPCHANDLE serverHandle = 0;
  com::ComPtr<DataChangeRecorder> changes;
  std::vector<OPCHANDLE> itemHandles;  // in the order added; client handles are 1, 2, ...
};

class DrumlinPlantServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.ok());
    ASSERT_TRUE(plant_.Start(kPlantSimulator, L"/rate:100 /time:120")) << "cannot start the plant simulator";
    ASSERT_TRUE(plant_.WaitForLineStartingWith("READY")) << "the plant simulator did not come up";
    ASSERT_EQ(CoCreateInstance(plantsim::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server_.put_void()),
              S_OK);
  }
  void TearDown() override {
    server_ = nullptr;
    EXPECT_EQ(plant_.Stop(), 0);
  }

  // An active group with a data-change recorder, then its items.
  Group AddGroup(const wchar_t* name, const std::vector<const wchar_t*>& ids, DWORD rate = 100) {
    Group group;
    DWORD revised = 0;
    EXPECT_TRUE(SUCCEEDED(server_->AddGroup(name, TRUE, rate, 77, nullptr, nullptr, 0, &group.serverHandle,
                                            &revised, IID_IOPCItemMgt,
                                            reinterpret_cast<IUnknown**>(group.items.put()))));
    if (!group.items) return group;
    group.changes = com::Make<DataChangeRecorder>();
    EXPECT_NE(drumlin_test::AdviseSink(group.items.get(), IID_IOPCDataCallback, group.changes.get()), 0u);
    std::vector<OPCITEMDEF> defs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      defs[i].szAccessPath = const_cast<wchar_t*>(L"");
      defs[i].szItemID = const_cast<wchar_t*>(ids[i]);
      defs[i].bActive = TRUE;
      defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    com::TaskMem<OPCITEMRESULT> results;
    com::TaskMem<HRESULT> errors;
    EXPECT_EQ(group.items->AddItems(static_cast<DWORD>(ids.size()), defs.data(), results.put(), errors.put()), S_OK);
    if (results) {
      for (size_t i = 0; i < ids.size(); ++i) group.itemHandles.push_back(results[i].hServer);
    }
    return group;
  }

  com::ScopedComInit com_;
  ChildProcess plant_;
  com::ComPtr<IOPCServer> server_;
};

TEST_F(DrumlinPlantServerTest, TwoClientsShareOneServerObject) {
  ChildProcess other;
  ASSERT_TRUE(other.Start(kOpcCli, L"Ferrow.PlantSimulator --items Plant\\Line1\\Counter --group FromOpccli "
                                   L"--rate 100 --seconds 6"));
  // The group the other client added is found here by its name.
  com::ComPtr<IUnknown> found;
  ASSERT_TRUE(drumlin_test::WaitUntil(
      [&] { return server_->GetGroupByName(L"FromOpccli", IID_IOPCGroupStateMgt, found.put()) == S_OK; }, 20000));
  com::ComPtr<IOPCGroupStateMgt> state = found.query<IOPCGroupStateMgt>();
  // Across processes every out-pointer must be given.
  DWORD rate = 0;
  BOOL active = FALSE;
  LPWSTR name = nullptr;
  LONG bias = 0;
  FLOAT deadband = 0;
  DWORD locale = 0;
  OPCHANDLE client_group = 0, server_group = 0;
  ASSERT_EQ(state->GetState(&rate, &active, &name, &bias, &deadband, &locale, &client_group, &server_group), S_OK);
  EXPECT_EQ(rate, 100u);
  EXPECT_TRUE(active);
  EXPECT_STREQ(name, L"FromOpccli");
  CoTaskMemFree(name);
  // A second group of that name is refused, whoever asks.
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> duplicate;
  EXPECT_EQ(server_->AddGroup(L"FromOpccli", TRUE, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown,
                              duplicate.put()),
            OPC_E_DUPLICATENAME);
  found = nullptr;
  state = nullptr;
  EXPECT_EQ(other.Stop(30000), 0);
  const std::vector<std::string> lines = other.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("change Plant\\Line1\\Counter = ", 0) == 0; }));
}

TEST_F(DrumlinPlantServerTest, AFiftyMillisecondGroupIsRevisedToOneHundred) {
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> group;
  EXPECT_EQ(server_->AddGroup(L"fast", TRUE, 50, 1, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown,
                              group.put()),
            OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(revised, 100u);
  ASSERT_TRUE(group);
  DWORD rate = 0;
  BOOL active = FALSE;
  LPWSTR name = nullptr;
  LONG bias = 0;
  FLOAT deadband = 0;
  DWORD locale = 0;
  OPCHANDLE client_group = 0, server_group = 0;
  ASSERT_EQ(group.query<IOPCGroupStateMgt>()->GetState(&rate, &active, &name, &bias, &deadband, &locale,
                                                         &client_group, &server_group),
            S_OK);
  EXPECT_EQ(rate, 100u);
  EXPECT_EQ(server_group, handle);
  CoTaskMemFree(name);
}

TEST_F(DrumlinPlantServerTest, FirstDataChangeCarriesTheEmptyValueOfTheCanonicalTypeWithBadQuality) {
  Group group = AddGroup(L"initial", {kSetpoint, kMode});
  ASSERT_TRUE(group.changes);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return changes.size() >= 2; }));
  const auto changes = group.changes->Changes();
  ASSERT_GE(changes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(changes[i].callback, 1);
    EXPECT_EQ(changes[i].group, 77u);
    EXPECT_EQ(changes[i].quality, 0x00);  // no value yet: it must not read as good
    EXPECT_EQ(changes[i].timestamp.dwLowDateTime, 0u);
    EXPECT_EQ(changes[i].timestamp.dwHighDateTime, 0u);
  }
  EXPECT_EQ(changes[0].client, 1u);
  EXPECT_EQ(changes[0].value.type(), VT_R8);
  EXPECT_EQ(changes[0].value->dblVal, 0.0);
  EXPECT_EQ(changes[1].client, 2u);
  ASSERT_EQ(changes[1].value.type(), VT_BSTR);
  EXPECT_EQ(SysStringLen(changes[1].value->bstrVal), 0u);
}

TEST_F(DrumlinPlantServerTest, ChangesArriveEveryCycleAndUnchangedValuesAreNotResent) {
  Group group = AddGroup(L"changes", {kCounter, kVersion});
  ASSERT_TRUE(group.changes);
  // The first callback carries both items: the counter and the version pushed at the start.
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return !changes.empty(); }));
  const auto first = group.changes->Changes();
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const auto& c) { return c.callback == 1; }), 2);
  ASSERT_TRUE(group.changes->WaitFor(
      [](const auto& changes) {
        return std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.client == 1; }) >= 10;
      },
      30000));
  const auto changes = group.changes->Changes();
  // The read-only version was pushed once: it comes once, with the first cycle.
  const auto versions = std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.client == 2; });
  EXPECT_EQ(versions, 1);
  // Every counter value comes once, in order: one cycle never repeats what the last one sent.
  long last = -1;
  int last_callback = 0;
  for (const auto& change : changes) {
    if (change.client != 1) continue;
    ASSERT_EQ(change.value.type(), VT_I4);
    EXPECT_GT(change.value->lVal, last);
    EXPECT_GT(change.callback, last_callback);  // at most one counter value per cycle
    EXPECT_EQ(change.quality, 0xC0);
    last = change.value->lVal;
    last_callback = change.callback;
  }
}

TEST_F(DrumlinPlantServerTest, AClientWriteReachesTheHostAndEveryGroupHoldingTheItem) {
  Group first = AddGroup(L"writer", {kSetpoint});
  Group second = AddGroup(L"watcher", {kCounter, kSetpoint});
  ASSERT_EQ(first.itemHandles.size(), 1u);
  ASSERT_EQ(second.itemHandles.size(), 2u);
  EXPECT_EQ(first.itemHandles[0], second.itemHandles[1]);  // one tag, one server handle

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  value.dblVal = 42.5;
  com::TaskMem<HRESULT> errors;
  ASSERT_EQ(first.items.query<IOPCSyncIO>()->Write(1, first.itemHandles.data(), &value, errors.put()), S_OK);
  EXPECT_EQ(errors[0], S_OK);

  EXPECT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line1\\Setpoint = 42.5"));
  auto wrote = [](OPCHANDLE client) {
    return [client](const std::vector<drumlin_test::Change>& changes) {
      return std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
        return c.client == client && c.value.type() == VT_R8 && c.value->dblVal == 42.5;
      });
    };
  };
  EXPECT_TRUE(first.changes->WaitFor(wrote(1)));
  EXPECT_TRUE(second.changes->WaitFor(wrote(2)));
}

// A by-reference VARIANT points into memory that the server's COM stub frees when the call
// returns: what the server keeps (and sends back, and reports to the host) must be the value.
TEST_F(DrumlinPlantServerTest, ByReferenceWritesAreKeptByValue) {
  Group group = AddGroup(L"byref", {kSetpoint, kMode});
  ASSERT_EQ(group.itemHandles.size(), 2u);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return changes.size() >= 2; }));
  double number = 42.5;
  BSTR text = SysAllocString(L"auto");
  VARIANT values[2];
  values[0].vt = VT_R8 | VT_BYREF;
  values[0].pdblVal = &number;
  values[1].vt = VT_BSTR | VT_BYREF;
  values[1].pbstrVal = &text;
  com::TaskMem<HRESULT> errors;
  ASSERT_EQ(group.items.query<IOPCSyncIO>()->Write(2, group.itemHandles.data(), values, errors.put()), S_OK);
  number = -1;
  SysFreeString(text);

  // The asynchronous write too, by reference to a VARIANT.
  VARIANT inner;
  inner.vt = VT_R8;
  inner.dblVal = 7.25;
  VARIANT by_variant;
  by_variant.vt = VT_VARIANT | VT_BYREF;
  by_variant.pvarVal = &inner;
  DWORD cancel = 0;
  com::TaskMem<HRESULT> async_errors;
  ASSERT_EQ(group.items.query<IOPCAsyncIO2>()->Write(1, group.itemHandles.data(), &by_variant, 5, &cancel,
                                                      async_errors.put()),
            S_OK);
  inner.dblVal = -1;
  ASSERT_TRUE(group.changes->WaitForCompletion('W', 5));

  EXPECT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line1\\Setpoint = 42.5"));
  EXPECT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line2\\Mode = auto"));
  EXPECT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line1\\Setpoint = 7.25"));
  auto came = [](OPCHANDLE client, VARTYPE type) {
    return [=](const std::vector<drumlin_test::Change>& changes) {
      return std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
        return c.client == client && c.quality == 0xC0 && c.value.type() == type;
      });
    };
  };
  EXPECT_TRUE(group.changes->WaitFor(came(2, VT_BSTR)));
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) {
    return std::any_of(changes.begin(), changes.end(), [](const auto& c) {
      return c.client == 1 && c.value.type() == VT_R8 && c.value->dblVal == 7.25;
    });
  }));
  for (const auto& change : group.changes->Changes()) EXPECT_FALSE(change.value.type() & VT_BYREF);
  com::TaskMem<OPCITEMSTATE> states;
  com::TaskMem<HRESULT> read_errors;
  ASSERT_EQ(group.items.query<IOPCSyncIO>()->Read(OPC_DS_CACHE, 2, group.itemHandles.data(), states.put(),
                                                   read_errors.put()),
            S_OK);
  EXPECT_EQ(states[0].vDataValue.vt, VT_R8);
  EXPECT_EQ(states[0].vDataValue.dblVal, 7.25);
  ASSERT_EQ(states[1].vDataValue.vt, VT_BSTR);
  EXPECT_STREQ(states[1].vDataValue.bstrVal, L"auto");
  for (int i = 0; i < 2; ++i) VariantClear(&states[i].vDataValue);

  // An interface pointer is no value: refused for that item, and the host never hears of it.
  VARIANT object;
  object.vt = VT_UNKNOWN;
  object.punkVal = group.changes->GetUnknown();
  ASSERT_EQ(group.items.query<IOPCSyncIO>()->Write(1, group.itemHandles.data(), &object, errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADTYPE);
}

// A client that calls SetState from inside its OnDataChange: the call does not wait for the
// callback it comes from (no deadlock), and reactivating there makes no second cycle run beside
// the one still inside the callback.
TEST_F(DrumlinPlantServerTest, ToggledFromInsideTheCallbackTheCyclesNeverOverlap) {
  Group group = AddGroup(L"nested", {kCounter});
  com::ComPtr<IOPCGroupStateMgt> state = group.items.query<IOPCGroupStateMgt>();
  std::atomic<int> hooked{0};
  HRESULT off = E_UNEXPECTED, on = E_UNEXPECTED;
  DWORD revised = 0;  // an [out] argument: never null across processes
  bool second_came = true;
  group.changes->SetHook([&](DWORD) {
    if (++hooked != 1) return;
    BOOL active = FALSE;
    off = state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
    active = TRUE;
    on = state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
    // Several periods pass inside this callback: no other cycle of the group may start now.
    second_came = drumlin_test::WaitUntil([&] { return group.changes->Callbacks() > 1; }, 1000);
  });
  ASSERT_TRUE(drumlin_test::WaitUntil([&] { return group.changes->Callbacks() >= 4; }, 20000));
  group.changes->SetHook(nullptr);
  EXPECT_EQ(off, S_OK);
  EXPECT_EQ(on, S_OK);
  EXPECT_FALSE(second_came);
  EXPECT_EQ(group.changes->OverlappingCallbacks(), 0);
}

// Toggled from another thread as fast as the calls go: no OnDataChange starts between
// SetState(FALSE) returning and the next SetState(TRUE), and the counter never goes back.
TEST_F(DrumlinPlantServerTest, NoDataChangeStartsAfterDeactivationAndNoneIsOlderThanTheLast) {
  Group group = AddGroup(L"toggled", {kCounter});
  com::ComPtr<IOPCGroupStateMgt> state = group.items.query<IOPCGroupStateMgt>();
  com::ComPtr<IOPCSyncIO> io = group.items.query<IOPCSyncIO>();
  DWORD revised = 0;
  for (int round = 0; round < 15; ++round) {
    const int seen = group.changes->Callbacks();
    ASSERT_TRUE(drumlin_test::WaitUntil([&] { return group.changes->Callbacks() > seen; })) << round;
    BOOL active = FALSE;
    ASSERT_EQ(state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
    group.changes->MarkStopped(true);
    // One more round trip to the server while stopped: a late callback would show now.
    com::TaskMem<OPCITEMSTATE> states;
    com::TaskMem<HRESULT> errors;
    ASSERT_EQ(io->Read(OPC_DS_CACHE, 1, group.itemHandles.data(), states.put(), errors.put()), S_OK);
    VariantClear(&states[0].vDataValue);
    group.changes->MarkStopped(false);
    active = TRUE;
    ASSERT_EQ(state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
  }
  BOOL active = FALSE;
  ASSERT_EQ(state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
  group.changes->MarkStopped(true);
  const int callbacks = group.changes->Callbacks();
  EXPECT_FALSE(drumlin_test::WaitUntil([&] { return group.changes->Callbacks() > callbacks; }, 500));
  EXPECT_EQ(group.changes->LateCallbacks(), 0);
  EXPECT_EQ(group.changes->OverlappingCallbacks(), 0);
  long last = -1;
  for (const auto& change : group.changes->Changes()) {
    ASSERT_EQ(change.value.type(), VT_I4);
    EXPECT_GE(change.value->lVal, last) << "an older counter value came after a newer one";
    last = change.value->lVal;
  }
}

// RemoveGroup and the last release of the group from inside its own callback: neither waits for
// that callback, and nothing more comes once they returned.
TEST_F(DrumlinPlantServerTest, RemovedAndReleasedFromInsideTheCallbackItFallsSilent) {
  Group group = AddGroup(L"removed", {kCounter});
  auto changes = group.changes;
  auto held = std::make_shared<com::ComPtr<IOPCItemMgt>>(std::move(group.items));
  HRESULT removed = E_UNEXPECTED;
  std::atomic<int> hooked{0};
  std::atomic<bool> done{false};
  changes->SetHook([&, held](DWORD) {
    if (++hooked != 1) return;
    removed = server_->RemoveGroup(group.serverHandle, FALSE);
    *held = nullptr;  // the client's last reference
    changes->MarkStopped(true);
    done = true;
  });
  ASSERT_TRUE(drumlin_test::WaitUntil([&] { return done.load(); }));
  held.reset();
  EXPECT_TRUE(SUCCEEDED(removed)) << std::hex << removed;
  EXPECT_FALSE(drumlin_test::WaitUntil([&] { return changes->Callbacks() > 1; }, 500));
  changes->SetHook(nullptr);
  EXPECT_EQ(changes->LateCallbacks(), 0);
  com::ComPtr<IUnknown> found;
  EXPECT_EQ(server_->GetGroupByName(L"removed", IID_IUnknown, found.put()), E_FAIL);
}

// AsyncIO2 as OPC DA 2.0 clients use it: each call completes with the client's transaction ID.
TEST_F(DrumlinPlantServerTest, AsyncCallsCompleteWithTheirTransactionIds) {
  Group group = AddGroup(L"async", {kSetpoint, kVersion, kCounter}, 1000);
  ASSERT_EQ(group.itemHandles.size(), 3u);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return changes.size() >= 3; }));
  com::ComPtr<IOPCAsyncIO2> io = group.items.query<IOPCAsyncIO2>();

  std::vector<OPCHANDLE> handles = group.itemHandles;
  handles.push_back(0x7FFFFFF0);  // no item of the group
  DWORD read_cancel = 0;
  com::TaskMem<HRESULT> errors;
  ASSERT_EQ(io->Read(4, handles.data(), 11, &read_cancel, errors.put()), S_FALSE);
  EXPECT_NE(read_cancel, 0u);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[3], OPC_E_INVALIDHANDLE);
  drumlin_test::Completion read;
  ASSERT_TRUE(group.changes->WaitForCompletion('R', 11, &read));
  EXPECT_EQ(read.group, 77u);
  ASSERT_EQ(read.items.size(), 3u);  // the refused handle is left out
  EXPECT_EQ(read.items[0].client, 1u);
  EXPECT_EQ(read.items[0].value.type(), VT_R8);
  EXPECT_EQ(read.items[0].quality, 0x00);  // never pushed
  EXPECT_EQ(read.items[1].client, 2u);
  ASSERT_EQ(read.items[1].value.type(), VT_BSTR);
  EXPECT_EQ(read.items[1].quality, 0xC0);
  EXPECT_NE(read.items[1].timestamp.dwHighDateTime, 0u);
  EXPECT_EQ(read.items[2].value.type(), VT_I4);
  for (const auto& item : read.items) EXPECT_EQ(item.error, S_OK);

  VARIANT values[2];
  values[0].vt = VT_R8;
  values[0].dblVal = 3.5;
  values[1].vt = VT_BSTR;
  values[1].bstrVal = SysAllocString(L"forged");
  DWORD write_cancel = 0;
  ASSERT_EQ(io->Write(2, group.itemHandles.data(), values, 12, &write_cancel, errors.put()), S_FALSE);
  VariantClear(&values[1]);
  EXPECT_NE(write_cancel, 0u);
  EXPECT_NE(write_cancel, read_cancel);
  EXPECT_EQ(errors[0], S_OK);
  EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
  drumlin_test::Completion write;
  ASSERT_TRUE(group.changes->WaitForCompletion('W', 12, &write));
  ASSERT_EQ(write.items.size(), 1u);
  EXPECT_EQ(write.items[0].client, 1u);
  EXPECT_EQ(write.items[0].error, S_OK);
  EXPECT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line1\\Setpoint = 3.5"));

  // Refresh2: every active item once more, changed or not, under the transaction ID.
  DWORD refresh_cancel = 0;
  ASSERT_EQ(io->Refresh2(OPC_DS_CACHE, 13, &refresh_cancel), S_OK);
  EXPECT_NE(refresh_cancel, 0u);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) {
    return std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.transaction == 13; }) == 3;
  }));
  for (const auto& change : group.changes->Changes()) {
    EXPECT_TRUE(change.transaction == 0 || change.transaction == 13) << change.transaction;
  }
  EXPECT_EQ(io->Cancel2(0x7FFFFFFF), E_FAIL);  // no such transaction
  EXPECT_EQ(io->Cancel2(read_cancel), E_FAIL);  // completed already

  // Without a callback connection there is nobody to complete to.
  com::ComPtr<IOPCAsyncIO2> silent_io;
  OPCHANDLE silent_handle = 0;
  DWORD revised = 0;
  ASSERT_EQ(server_->AddGroup(L"silent", TRUE, 1000, 1, nullptr, nullptr, 0, &silent_handle, &revised,
                              IID_IOPCAsyncIO2, reinterpret_cast<IUnknown**>(silent_io.put())),
            S_OK);
  DWORD cancel = 0;
  EXPECT_EQ(silent_io->Read(1, group.itemHandles.data(), 1, &cancel, errors.put()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(silent_io->Write(1, group.itemHandles.data(), values, 1, &cancel, errors.put()), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(silent_io->Refresh2(OPC_DS_CACHE, 1, &cancel), CONNECT_E_NOCONNECTION);
}

// A transaction whose completion has not gone out yet can be cancelled: the group's callback
// thread is busy in the callback from which the test reads and cancels.
TEST_F(DrumlinPlantServerTest, CancellingATransactionNotYetSentEndsItWithOnCancelComplete) {
  Group group = AddGroup(L"cancel", {kCounter});
  com::ComPtr<IOPCAsyncIO2> io = group.items.query<IOPCAsyncIO2>();
  std::atomic<int> hooked{0};
  HRESULT read = E_UNEXPECTED, cancelled = E_UNEXPECTED, again = E_UNEXPECTED;
  DWORD cancel_id = 0;
  group.changes->SetHook([&](DWORD) {
    if (++hooked != 1) return;
    com::TaskMem<HRESULT> errors;
    read = io->Read(1, group.itemHandles.data(), 21, &cancel_id, errors.put());
    cancelled = io->Cancel2(cancel_id);
    again = io->Cancel2(cancel_id);
  });
  ASSERT_TRUE(group.changes->WaitForCompletion('C', 21));
  group.changes->SetHook(nullptr);
  EXPECT_EQ(read, S_OK);
  EXPECT_NE(cancel_id, 0u);
  EXPECT_EQ(cancelled, S_OK);
  EXPECT_EQ(again, E_FAIL);
  // A later read still completes, and the cancelled one never did.
  DWORD cancel = 0;
  com::TaskMem<HRESULT> errors;
  ASSERT_EQ(io->Read(1, group.itemHandles.data(), 22, &cancel, errors.put()), S_OK);
  ASSERT_TRUE(group.changes->WaitForCompletion('R', 22));
  for (const auto& completion : group.changes->Completions()) {
    EXPECT_FALSE(completion.kind == 'R' && completion.transaction == 21);
  }
}

// Items added to an active group before anyone listens: the first OnDataChange after Advise
// carries the current value of every one of them, also of those that never change, also when
// update cycles ran in between.
TEST_F(DrumlinPlantServerTest, TheFirstDataChangeAfterAdviseCarriesEveryAddedItem) {
  for (int round = 0; round < 3; ++round) {
    const std::wstring name = L"late" + std::to_wstring(round);
    com::ComPtr<IOPCItemMgt> items;
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    ASSERT_EQ(server_->AddGroup(name.c_str(), TRUE, 100, 5, nullptr, nullptr, 0, &handle, &revised, IID_IOPCItemMgt,
                                reinterpret_cast<IUnknown**>(items.put())),
              S_OK);
    const wchar_t* ids[] = {kSetpoint, kVersion, kCounter};
    OPCITEMDEF defs[3] = {};
    for (int i = 0; i < 3; ++i) {
      defs[i].szAccessPath = const_cast<wchar_t*>(L"");
      defs[i].szItemID = const_cast<wchar_t*>(ids[i]);
      defs[i].bActive = TRUE;
      defs[i].hClient = i + 1;
    }
    com::TaskMem<OPCITEMRESULT> results;
    com::TaskMem<HRESULT> errors;
    ASSERT_EQ(items->AddItems(3, defs, results.put(), errors.put()), S_OK);
    // Let the counter move twice: update cycles of the 100 ms group have run meanwhile.
    OPCHANDLE counter = results[2].hServer;
    auto read_counter = [&] {
      com::TaskMem<OPCITEMSTATE> states;
      com::TaskMem<HRESULT> read_errors;
      if (FAILED(items.query<IOPCSyncIO>()->Read(OPC_DS_CACHE, 1, &counter, states.put(), read_errors.put()))) return -1L;
      const long value = states[0].vDataValue.vt == VT_I4 ? states[0].vDataValue.lVal : -1;
      VariantClear(&states[0].vDataValue);
      return value;
    };
    const long start = read_counter();
    ASSERT_TRUE(drumlin_test::WaitUntil([&] { return read_counter() >= start + 2; }));
    auto changes = com::Make<DataChangeRecorder>();
    ASSERT_NE(drumlin_test::AdviseSink(items.get(), IID_IOPCDataCallback, changes.get()), 0u);
    ASSERT_TRUE(changes->WaitFor([](const auto& c) { return !c.empty(); }));
    std::vector<OPCHANDLE> first;
    for (const auto& change : changes->Changes()) {
      if (change.callback == 1) first.push_back(change.client);
    }
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<OPCHANDLE>{1, 2, 3})) << "round " << round;
    items = nullptr;
    EXPECT_EQ(server_->RemoveGroup(handle, TRUE), S_OK);
  }
}

TEST_F(DrumlinPlantServerTest, AWriteToAReadOnlyTagIsRefusedAndNeverReachesTheHost) {
  Group group = AddGroup(L"readonly", {kVersion, kSetpoint});
  ASSERT_EQ(group.itemHandles.size(), 2u);
  VARIANT values[2];
  VariantInit(&values[0]);
  VariantInit(&values[1]);
  values[0].vt = VT_BSTR;
  values[0].bstrVal = SysAllocString(L"forged");
  values[1].vt = VT_R8;
  values[1].dblVal = 1.25;
  com::TaskMem<HRESULT> errors;
  EXPECT_EQ(group.items.query<IOPCSyncIO>()->Write(2, group.itemHandles.data(), values, errors.put()), S_FALSE);
  EXPECT_EQ(errors[0], OPC_E_BADRIGHTS);
  EXPECT_EQ(errors[1], S_OK);
  VariantClear(&values[0]);
  // The allowed write arrives; the refused one, queued before it if at all, never does.
  ASSERT_TRUE(plant_.WaitForLineStartingWith("WRITE Plant\\Line1\\Setpoint = 1.25"));
  for (const std::string& line : plant_.Lines()) EXPECT_EQ(line.find("Version"), std::string::npos) << line;
}

TEST_F(DrumlinPlantServerTest, RemovingAGroupAClientStillHoldsAnswersInUse) {
  Group held = AddGroup(L"held", {kCounter});
  ASSERT_TRUE(held.items);
  EXPECT_EQ(server_->RemoveGroup(held.serverHandle, FALSE), OPC_S_INUSE);
  // It has left the server: not found, and its methods fail.
  com::ComPtr<IUnknown> found;
  EXPECT_EQ(server_->GetGroupByName(L"held", IID_IUnknown, found.put()), E_FAIL);
  com::TaskMem<HRESULT> errors;
  OPCHANDLE handle = held.itemHandles.empty() ? 1 : held.itemHandles[0];
  EXPECT_EQ(held.items->RemoveItems(1, &handle, errors.put()), E_FAIL);
  EXPECT_EQ(server_->RemoveGroup(held.serverHandle, FALSE), E_FAIL);  // gone already
}

TEST_F(DrumlinPlantServerTest, StopServerAsksEveryClientToShutDown) {
  auto shutdown = com::Make<drumlin_test::ShutdownRecorder>();
  ASSERT_NE(drumlin_test::AdviseSink(server_.get(), IID_IOPCShutdown, shutdown.get()), 0u);
  ChildProcess other;
  ASSERT_TRUE(other.Start(kOpcCli, L"Ferrow.PlantSimulator --items Plant\\Line1\\Counter --group Listener "
                                   L"--seconds 60"));
  com::ComPtr<IUnknown> found;
  ASSERT_TRUE(drumlin_test::WaitUntil(
      [&] { return server_->GetGroupByName(L"Listener", IID_IUnknown, found.put()) == S_OK; }, 20000));
  found = nullptr;

  EXPECT_EQ(plant_.Stop(), 0);  // the plant closes: StopServer
  ASSERT_TRUE(shutdown->WaitForRequest());
  EXPECT_EQ(shutdown->Reasons(), std::vector<std::string>{"Close OPC Server Application"});
  EXPECT_TRUE(other.WaitForLine(
      [](const std::string& line) { return line.find("Close OPC Server Application") != std::string::npos; }));
  other.Stop(30000);
  server_ = nullptr;
}

TEST_F(DrumlinPlantServerTest, BrowsingFindsTheHierarchyAndTheChineseNames) {
  com::ComPtr<IOPCBrowseServerAddressSpace> browser = server_.query<IOPCBrowseServerAddressSpace>();
  ASSERT_TRUE(browser);
  auto list = [&](OPCBROWSETYPE type) {
    com::ComPtr<IEnumString> strings;
    EXPECT_EQ(browser->BrowseOPCItemIDs(type, L"", VT_EMPTY, 0, strings.put()), S_OK);
    std::vector<std::wstring> out;
    LPOLESTR batch[64] = {};
    ULONG fetched = 0;
    if (strings) {
      strings->Next(64, batch, &fetched);  // one call: every name
      for (ULONG i = 0; i < fetched; ++i) {
        out.emplace_back(batch[i]);
        CoTaskMemFree(batch[i]);
      }
    }
    return out;
  };
  using Names = std::vector<std::wstring>;
  EXPECT_EQ(list(OPC_BRANCH), Names{L"Plant"});
  EXPECT_EQ(list(OPC_LEAF), Names{L"Uptime"});
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"Plant"), S_OK);
  EXPECT_EQ(list(OPC_BRANCH), (Names{L"Info", L"Line1", L"Line2", L"\u8f66\u95f4"}));  // 车间, sorted by UTF-8 bytes
  ASSERT_EQ(browser->ChangeBrowsePosition(OPC_BROWSE_DOWN, L"\u8f66\u95f4"), S_OK);
  EXPECT_EQ(list(OPC_LEAF), Names{L"\u6e29\u5ea6"});  // 温度
  LPWSTR id = nullptr;
  ASSERT_EQ(browser->GetItemID(const_cast<LPWSTR>(L"\u6e29\u5ea6"), &id), S_OK);
  ASSERT_NE(id, nullptr);
  const std::wstring item_id = id;
  CoTaskMemFree(id);
  EXPECT_EQ(item_id, L"Plant\\\u8f66\u95f4\\\u6e29\u5ea6");
  Group group = AddGroup(L"\u8f66\u95f4\u76d1\u89c6", {item_id.c_str()});  // a Chinese group name too
  ASSERT_EQ(group.itemHandles.size(), 1u);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return !changes.empty(); }));
  EXPECT_EQ(group.changes->Changes()[0].value.type(), VT_R8);
  com::ComPtr<IUnknown> found;
  EXPECT_EQ(server_->GetGroupByName(L"\u8f66\u95f4\u76d1\u89c6", IID_IUnknown, found.put()), S_OK);
}

// Registered by the test bed with "PlantSimulator.exe /RegServer".
TEST(DrumlinPlantRegistrationTest, TheSimulatorIsRegisteredAsAnOpcDa20LocalServer) {
  com::ScopedComInit com;
  wchar_t path[1024] = {};
  DWORD size = sizeof path - sizeof(wchar_t);
  const std::wstring key = std::wstring(L"CLSID\\") + plantsim::kClsidText + L"\\LocalServer32";
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(path), kPlantSimulator);
  // {13486D51-4821-11D2-A494-3CB306C10000}: the OPC server list (our stand-in under Wine).
  const CLSID server_list = {0x13486D51, 0x4821, 0x11D2, {0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00}};
  com::ComPtr<IOPCServerList> list;
  ASSERT_EQ(CoCreateInstance(server_list, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServerList, list.put_void()), S_OK);
  CATID category = CATID_OPCDAServer20;
  com::ComPtr<IEnumGUID> classes;
  ASSERT_EQ(list->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put()), S_OK);
  bool listed = false;
  GUID clsid;
  ULONG fetched = 0;
  while (classes->Next(1, &clsid, &fetched) == S_OK) listed = listed || IsEqualCLSID(clsid, plantsim::kClsid);
  EXPECT_TRUE(listed);
  CLSID by_prog_id = {};
  ASSERT_EQ(list->CLSIDFromProgID(plantsim::kProgIDWide, &by_prog_id), S_OK);
  EXPECT_TRUE(IsEqualCLSID(by_prog_id, plantsim::kClsid));
}

bool PlantSimulatorRunning() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool running = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"PlantSimulator.exe") == 0) running = true;
  }
  CloseHandle(snapshot);
  return running;
}

// A client that activates the class while the simulator is not running: COM starts it
// ("-Embedding"), and it ends once the last client has gone.
TEST(DrumlinPlantActivationTest, StartedByComAndEndsWhenTheLastClientLeaves) {
  com::ScopedComInit com;
  ASSERT_TRUE(drumlin_test::WaitUntil([] { return !PlantSimulatorRunning(); }, 20000));
  {
    com::ComPtr<IOPCServer> server;
    ASSERT_EQ(CoCreateInstance(plantsim::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.put_void()),
              S_OK);
    EXPECT_TRUE(PlantSimulatorRunning());
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
  }
  EXPECT_TRUE(drumlin_test::WaitUntil([] { return !PlantSimulatorRunning(); }, 30000));
}

}  // namespace
