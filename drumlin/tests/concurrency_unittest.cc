// Host pushes, client calls and group removal at the same time, on real threads: nothing may
// crash or hang, and once everything is released no worker thread is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"
#include "drumlin/class_factory.h"
#include "drumlin/module.h"
#include "drumlin/opc_server.h"
#include "drumlin/server_object_impl.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"

namespace {

constexpr int kTags = 50;

std::wstring TagName(int i) { return L"Churn\\Tag" + std::to_wstring(i); }

// One client's round: a group with every tag, a callback, writes, reads, state changes, removal.
void ClientRound(IOPCServer* server, int round, std::atomic<int>* failures) {
  const std::wstring name = L"churn" + std::to_wstring(GetCurrentThreadId()) + L"_" + std::to_wstring(round);
  OPCHANDLE handle = 0;
  DWORD revised = 0;
  com::ComPtr<IOPCItemMgt> items;
  if (FAILED(server->AddGroup(name.c_str(), TRUE, 100, round, nullptr, nullptr, 0, &handle, &revised,
                              IID_IOPCItemMgt, reinterpret_cast<IUnknown**>(items.put())))) {
    ++*failures;
    return;
  }
  auto sink = com::Make<drumlin_test::DataChangeRecorder>();
  drumlin_test::AdviseSink(items.get(), IID_IOPCDataCallback, sink.get());
  std::vector<std::wstring> ids;
  std::vector<OPCITEMDEF> defs(kTags);
  for (int i = 0; i < kTags; ++i) ids.push_back(TagName(i));
  for (int i = 0; i < kTags; ++i) {
    defs[i].szItemID = const_cast<wchar_t*>(ids[i].c_str());
    defs[i].bActive = TRUE;
    defs[i].hClient = i;
  }
  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  if (items->AddItems(kTags, defs.data(), results.put(), errors.put()) != S_OK) ++*failures;
  std::vector<OPCHANDLE> handles;
  for (int i = 0; results && i < kTags; ++i) handles.push_back(results[i].hServer);
  if (handles.size() == kTags) {
    std::vector<VARIANT> values(kTags);
    for (auto& v : values) {
      v.vt = VT_R8;
      v.dblVal = round;
    }
    com::TaskMem<HRESULT> write_errors;
    if (items.query<IOPCSyncIO>()->Write(kTags, handles.data(), values.data(), write_errors.put()) != S_OK) ++*failures;
    com::TaskMem<OPCITEMSTATE> states;
    com::TaskMem<HRESULT> read_errors;
    if (items.query<IOPCSyncIO>()->Read(OPC_DS_CACHE, kTags, handles.data(), states.put(), read_errors.put()) ==
        S_OK) {
      for (int i = 0; i < kTags; ++i) {
        if (states[i].vDataValue.vt != VT_R8 || read_errors[i] != S_OK) ++*failures;
        VariantClear(&states[i].vDataValue);
      }
    } else {
      ++*failures;
    }
    // The refresh completes with its transaction ID: every item once.
    DWORD cancel = 0;
    const DWORD transaction = 1000 + round;
    if (items.query<IOPCAsyncIO2>()->Refresh2(OPC_DS_CACHE, transaction, &cancel) != S_OK || cancel == 0) ++*failures;
    if (!sink->WaitFor([&](const auto& changes) {
          return std::count_if(changes.begin(), changes.end(),
                               [&](const auto& c) { return c.transaction == transaction; }) == kTags;
        })) {
      ++*failures;
    }
    BOOL active = round % 2;
    if (items.query<IOPCGroupStateMgt>()->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr) !=
        S_OK) {
      ++*failures;
    }
    com::TaskMem<HRESULT> remove_errors;
    if (items->RemoveItems(kTags / 2, handles.data(), remove_errors.put()) != S_OK) ++*failures;
  } else {
    ++*failures;
  }
  // Half the rounds remove the group while still holding it, half after letting go.
  if (round % 2) items = nullptr;
  // Another client's group enumerator may hold it for a moment: OPC_S_INUSE is a success too.
  if (FAILED(server->RemoveGroup(handle, round % 3 == 0))) ++*failures;
}

TEST(DrumlinConcurrencyTest, PushesClientCallsAndRemovalsTogetherLeaveNothingBehind) {
  com::ScopedComInit com;
  ASSERT_TRUE(com.ok());
  COPCServerObject* object = DrumlinCreateServerObject();
  object->SetBrowseDelimiter("\\");
  object->SetDataReceiver(nullptr);
  for (int i = 0; i < kTags; ++i) object->AddTag(("Churn\\Tag" + std::to_string(i)).c_str(), VT_R8, false);
  // The write translator's worker lives as long as the process: let it start before counting.
  object->UpdateTagByName("Churn\\Tag0", object->GetNullTimestamp(), 0xC0, 0.0);
  ASSERT_TRUE(drumlin_test::WaitUntil(
      [] { return Du_REZ::CModule::Instance().Server()->DataManager().HandledBatches() == 1; }));
  const int threads_before = drumlin_test::ThreadCount();

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread host([&] {
    double value = 0;
    while (!stop) {
      for (int i = 0; i < kTags; ++i) {
        object->UpdateTagByName(("Churn\\Tag" + std::to_string(i)).c_str(), object->GetNullTimestamp(), 0xC0,
                                ++value);
      }
      Sleep(1);
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < 3; ++c) {
    clients.emplace_back([&] {
      com::ScopedComInit client_com;
      com::ComPtr<IOPCServer> server;
      Du_REZ::CDrumlinClassFactory::Instance().CreateInstance(nullptr, IID_IOPCServer, server.put_void());
      for (int round = 0; round < 15; ++round) {
        ClientRound(server.get(), round, &failures);
        com::ComPtr<IUnknown> groups;
        server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, groups.put());
        com::ComPtr<IOPCBrowseServerAddressSpace> browser = server.query<IOPCBrowseServerAddressSpace>();
        com::ComPtr<IEnumString> names;
        if (browser) browser->BrowseOPCItemIDs(OPC_BRANCH, L"", VT_EMPTY, 0, names.put());
      }
    });
  }
  for (std::thread& client : clients) client.join();
  stop = true;
  host.join();
  EXPECT_EQ(failures, 0);

  object->StopServer();
  DrumlinDestroyServerObject(object);
  // Every group, timer, customer worker and the server's data manager are gone.
  EXPECT_TRUE(drumlin_test::WaitUntil([&] { return drumlin_test::ThreadCount() <= threads_before - 1; }))
      << drumlin_test::ThreadCount() << " threads, " << threads_before << " before";
}

}  // namespace
