// Drumlin across processes under Wine: the plant simulator hosts it (loading Drumlin.dll at run
// time, as Harlin does), this test is an OPC client, and opccli is a second client.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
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
#include "drumlin/tests/child_process.h"
#include "drumlin/tests/opc_sinks.h"
#include "drumlin/tests/test_support.h"
#include "tools/plantsim/plant_identity.h"

namespace {

using drumlin_test::ChildProcess;
using drumlin_test::DataChangeRecorder;
using drumlin_test::WindowsPath;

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

TEST_F(DrumlinPlantServerTest, FirstDataChangeCarriesTheEmptyValueOfTheCanonicalType) {
  Group group = AddGroup(L"initial", {kSetpoint, kMode});
  ASSERT_TRUE(group.changes);
  ASSERT_TRUE(group.changes->WaitFor([](const auto& changes) { return changes.size() >= 2; }));
  const auto changes = group.changes->Changes();
  ASSERT_GE(changes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(changes[i].callback, 1);
    EXPECT_EQ(changes[i].group, 77u);
    EXPECT_EQ(changes[i].quality, 0x00);  // bad: the host never pushed a value of these tags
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
  ASSERT_TRUE(group.changes->WaitFor([](const auto&) { return true; }, 0) || true);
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
  const std::wstring key = L"CLSID\\{7A3C5E21-4B8D-4F6A-9E12-3D5B7C9A1F40}\\LocalServer32";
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
