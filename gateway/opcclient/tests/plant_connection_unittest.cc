// The gateway's OPC client against the plant simulator in its own process: connections and their
// class identifiers, OPC 2.0 subscriptions, item results, remote writes, a dead and a stopping
// server, and the worker job for large additions.
#include <atomic>
#include <regex>

#include "platform/app/job_pump.h"
#include "gateway/opcclient/core/project_file.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/project_records.h"
#include "gateway/opcclient/tests/recording_host.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/data_sink20.h"
#include "gateway/opcclient/shutdown_sink.h"
#include "platform/com/scoped_com_init.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

#include <gtest/gtest.h>

namespace opcclient::testing {
namespace {

using plantsim::testing::PlantProcess;
constexpr auto& kPlantProgId = plantsim::kProgID;
constexpr auto& kPlantClsid = plantsim::kClsid;

const char kCounter[] = "Plant\\Line1\\Counter";
const char kTemperature[] = "Plant\\Line1\\Temperature";
const char kStatus[] = "Plant\\Line1\\Status";
const char kRunning[] = "Plant\\Line1\\Running";
const char kSetpoint[] = "Plant\\Line1\\Setpoint";
const char kVersion[] = "Plant\\Info\\Version";  // read-only
const char kWorkshopTemperature[] = "Plant\\车间\\温度";

class PlantConnectionTest : public ::testing::Test {
 protected:
  PlantConnectionTest() { host_.SetDocument(&document_); }

  void SetUp() override { ASSERT_TRUE(plant_.Start()) << plant_.Output(); }

  CKServer* NewServer(const std::string& progId) {
    auto* server = new CKServer(&document_);
    server->progId = progId;
    document_.LinkServerAtFront(server);
    return server;
  }

  CKGroup* AddGroup(CKServer* server, const std::vector<std::string>& itemIds) {
    auto* group = new CKGroup(server);
    group->name = "Line1";
    server->AddGroupToServer(group, false);
    std::vector<std::unique_ptr<CKItem>> items;
    for (const std::string& id : itemIds) {
      auto item = std::make_unique<CKItem>(group);
      item->itemId = id;
      item->active = TRUE;
      items.push_back(std::move(item));
    }
    document_.AddItemsToGroup(group, std::move(items));
    return group;
  }

  static CKItem* Find(CKGroup* group, const std::string& itemId) {
    for (CKItem* item : group->Items()) {
      if (item->itemId == itemId) return item;
    }
    return nullptr;
  }

  // Connection work calls back into this thread's window only through posted messages; values
  // arrive on COM threads. Both are awaited here with a bound.
  bool WaitFor(const std::function<bool()>& done) { return host_.PumpUntil(done, 20000); }

  std::vector<unsigned> ConnectionEvents() const {
    std::vector<unsigned> numbers;
    for (unsigned number : host_.EventNumbers()) {
      if (number == IDS_SERVER_CONNECTED || number == IDS_SERVER_DISCONNECTED || number == IDS_CONNECT_FAILED)
        numbers.push_back(number);
    }
    return numbers;
  }

  // `project` as a project file in the temporary folder; deleted with the fixture.
  std::wstring WriteProject(const core::ProjectConfig& project) {
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    projectPath_ = std::wstring(directory) + L"ferrow_plant_project.upt";
    const std::vector<uint8_t> bytes = core::WriteProjectFile(project);
    HANDLE file = CreateFileW(projectPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return projectPath_;
  }

  void TearDown() override {
    if (!projectPath_.empty()) DeleteFileW(projectPath_.c_str());
  }

  com::ScopedComInit com_;
  std::wstring projectPath_;
  PlantProcess plant_;
  RecordingHost host_;
  CKDocument document_{&host_, app::RunJobWhileDispatching};
};

TEST_F(PlantConnectionTest, ConnectAndConnectAgain) {
  CKServer* server = NewServer(kPlantProgId);
  ASSERT_TRUE(server->Connect());
  EXPECT_EQ(host_.EventText(IDS_SERVER_CONNECTED), "Connected to server 'Ferrow.PlantSimulator'.");
  EXPECT_TRUE(IsEqualCLSID(server->classId, kPlantClsid));
  EXPECT_TRUE(server->IsAlive());
  EXPECT_TRUE(server->shutdownSink);

  host_.ClearEvents();
  ASSERT_TRUE(server->Connect());
  EXPECT_EQ(ConnectionEvents(), (std::vector<unsigned>{IDS_SERVER_DISCONNECTED, IDS_SERVER_CONNECTED}));
  EXPECT_EQ(host_.EventText(IDS_SERVER_DISCONNECTED), "Disconnected from server 'Ferrow.PlantSimulator'.");
}

TEST_F(PlantConnectionTest, EachRecordConnectsThroughItsOwnClassIdentifierOnly) {
  ASSERT_TRUE(NewServer(kPlantProgId)->Connect());

  // Right after that connect, an unknown ProgID does not reach the simulator.
  CKServer* unknown = NewServer("Ferrow.NoSuchServer");
  host_.ClearEvents();
  EXPECT_FALSE(unknown->Connect());
  EXPECT_FALSE(unknown->connected);
  EXPECT_EQ(ConnectionEvents(), std::vector<unsigned>{IDS_CONNECT_FAILED});
  EXPECT_EQ(host_.EventText(IDS_CONNECT_FAILED),
            "Failed to connect to server 'Ferrow.NoSuchServer' (HR = 800401F3).");

  // A project file whose record names the simulator by a ProgID that no longer resolves, with the
  // simulator's class identifier stored in that record, still connects, through its own class.
  core::ServerConfig renamed;
  renamed.progId = "Ferrow.RenamedPlant";
  renamed.classId.data1 = kPlantClsid.Data1;
  renamed.classId.data2 = kPlantClsid.Data2;
  renamed.classId.data3 = kPlantClsid.Data3;
  std::copy(std::begin(kPlantClsid.Data4), std::end(kPlantClsid.Data4), renamed.classId.data4.begin());
  core::ServerConfig neverResolved;
  neverResolved.progId = "Ferrow.NeverResolved";
  core::ProjectConfig project;
  project.servers = {renamed, neverResolved};
  host_.ClearEvents();
  ASSERT_EQ(document_.OpenProject(WriteProject(project)), ProjectFileStatus::kOk);
  const std::vector<CKServer*> servers = document_.Servers();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[1]->progId, "Ferrow.RenamedPlant");
  EXPECT_TRUE(servers[1]->connected);
  EXPECT_TRUE(servers[1]->IsAlive());
  EXPECT_EQ(host_.EventText(IDS_SERVER_CONNECTED), "Connected to server 'Ferrow.RenamedPlant'.");
  // The record with neither a resolvable ProgID nor a class identifier fails.
  EXPECT_FALSE(servers[0]->connected);
  EXPECT_EQ(host_.EventText(IDS_CONNECT_FAILED),
            "Failed to connect to server 'Ferrow.NeverResolved' (HR = 800401F3).");
}

TEST_F(PlantConnectionTest, RemoteMachineThatCannotBeReachedFailsCleanly) {
  CKServer* server = NewServer(kPlantProgId);
  server->remoteMachine = "no-such-machine.invalid";
  EXPECT_FALSE(server->Connect());
  EXPECT_FALSE(server->connected);
  EXPECT_FALSE(host_.HasEvent(IDS_SERVER_CONNECTED));
  EXPECT_TRUE(host_.HasEvent(IDS_CONNECT_FAILED));
}

TEST_F(PlantConnectionTest, Opc20GroupsReceiveValuesIntoTheItems) {
  CKServer* server = NewServer(kPlantProgId);
  ASSERT_TRUE(server->Connect());
  CKGroup* group = AddGroup(server, {kCounter, kTemperature, kStatus, kRunning, kVersion, kWorkshopTemperature,
                                     "Plant\\NoSuchTag"});
  EXPECT_TRUE(group->added);
  EXPECT_EQ(group->updateMethod, static_cast<DWORD>(kUpdateOpc20));
  EXPECT_TRUE(group->dataSink20);
  EXPECT_FALSE(host_.HasEvent(IDS_DATA_CALLBACK_FALLBACK));
  EXPECT_EQ(host_.EventText(IDS_ITEMS_ADDED), "Added 6 items to group 'Line1'.");

  struct Expected {
    const char* itemId;
    VARTYPE type;
    DWORD rights;
  };
  for (const Expected& e : {Expected{kCounter, VT_I4, 3}, Expected{kTemperature, VT_R8, 3},
                            Expected{kStatus, VT_BSTR, 3}, Expected{kRunning, VT_BOOL, 3},
                            Expected{kVersion, VT_BSTR, 1}, Expected{kWorkshopTemperature, VT_R8, 3}}) {
    CKItem* item = Find(group, e.itemId);
    ASSERT_NE(item, nullptr) << e.itemId;
    EXPECT_TRUE(item->valid) << e.itemId;
    EXPECT_NE(item->serverHandle, 0u) << e.itemId;
    EXPECT_EQ(item->dataType, e.type) << e.itemId;
    EXPECT_EQ(item->accessRights, e.rights) << e.itemId;
  }
  CKItem* missing = Find(group, "Plant\\NoSuchTag");
  EXPECT_FALSE(missing->valid);
  EXPECT_EQ(missing->serverHandle, 0u);
  EXPECT_EQ(host_.EventText(IDS_ADD_ITEM_FAILED).rfind("Failed to add item 'Plant\\NoSuchTag' to group 'Line1' (HR -> ", 0), 0u);

  CKItem* counter = Find(group, kCounter);
  ASSERT_TRUE(WaitFor([&] { return counter->GetUpdateCount() >= 3; })) << counter->GetUpdateCount();
  const std::regex decimal(R"(-?\d+)"), real(R"(-?\d+(\.\d+)?(E[+-]\d+)?)"), time(R"(\d\d:\d\d:\d\d:\d\d\d)");
  EXPECT_TRUE(std::regex_match(counter->GetValueText(), decimal)) << counter->GetValueText();
  EXPECT_EQ(counter->GetQualityText(), "Good");
  EXPECT_EQ(counter->GetQualityCode(), 192);
  EXPECT_TRUE(std::regex_match(counter->GetTimestampText(), time)) << counter->GetTimestampText();
  CKItem* workshop = Find(group, kWorkshopTemperature);
  EXPECT_TRUE(std::regex_match(workshop->GetValueText(), real)) << workshop->GetValueText();
  CKItem* running = Find(group, kRunning);
  EXPECT_TRUE(running->GetValueText() == "0" || running->GetValueText() == "1") << running->GetValueText();
  EXPECT_EQ(Find(group, kVersion)->GetValueText(), "Ferrow plant simulator 1.0");
  EXPECT_EQ(missing->GetValueText(), "Unknown");
}

TEST_F(PlantConnectionTest, RemoteWriteReachesTheSimulatorsHost) {
  CKServer* server = NewServer(kPlantProgId);
  ASSERT_TRUE(server->Connect());
  CKGroup* group = AddGroup(server, {kSetpoint});
  CKItem* setpoint = group->firstItem;
  ASSERT_TRUE(WaitFor([&] { return setpoint->GetUpdateCount() >= 1; }));
  group->WriteRemoteValue(setpoint, "55");
  EXPECT_TRUE(plant_.WaitForOutput("WRITE Plant\\Line1\\Setpoint = 55", 20000)) << plant_.Output();
  EXPECT_EQ(group->writeFailures, 0u);
  EXPECT_FALSE(host_.HasEvent(IDS_SYNC_WRITE_FAILED));
  EXPECT_FALSE(host_.HasEvent(IDS_ASYNC20_WRITE_ADD_FAILED));
  ASSERT_TRUE(WaitFor([&] { return setpoint->GetValueText() == "55"; })) << setpoint->GetValueText();
}

TEST_F(PlantConnectionTest, SixtyFiveItemsAreAddedAsTheWorkerJob) {
  // A simulator of its own with 65 tags, in place of the fixture's.
  plant_.Stop();
  ASSERT_TRUE(plant_.WaitForExit(20000));
  PlantProcess many;
  std::string tags;
  for (int i = 0; i < 65; ++i) tags += "Bulk\\Tag" + std::to_string(i) + ";I4;rw;counter\n";
  ASSERT_TRUE(many.Start(100, tags)) << many.Output();

  CKServer* server = NewServer(kPlantProgId);
  ASSERT_TRUE(server->Connect());
  auto* group = new CKGroup(server);
  group->name = "Many";
  server->AddGroupToServer(group, false);
  std::vector<std::unique_ptr<CKItem>> items;
  for (int i = 0; i < 65; ++i) {
    auto item = std::make_unique<CKItem>(group);
    item->itemId = "Bulk\\Tag" + std::to_string(i);
    item->active = TRUE;
    items.push_back(std::move(item));
  }
  document_.AddItemsToGroup(group, std::move(items));
  const std::vector<std::string> status = host_.StatusTexts();
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status[status.size() - 2], "Adding Items");
  EXPECT_EQ(status.back(), "Ready");
  EXPECT_EQ(host_.EventText(IDS_ITEMS_ADDED), "Added 65 items to group 'Many'.");
  EXPECT_EQ(group->itemCount, 65u);
  EXPECT_EQ(host_.ItemCount(), 65);
  CKItem* last = group->lastItem;
  EXPECT_TRUE(last->valid);
  EXPECT_EQ(last->dataType, VT_I4);
  ASSERT_TRUE(WaitFor([&] { return last->GetUpdateCount() >= 1; }));
}

TEST_F(PlantConnectionTest, StoppingServerRequestsShutdownAndTheRecordDisconnects) {
  CKServer* server = NewServer(kPlantProgId);
  ASSERT_TRUE(server->Connect()) << host_.EventText(IDS_CONNECT_FAILED);
  CKGroup* group = AddGroup(server, {kCounter});
  ASSERT_TRUE(group->added);
  plant_.Stop();
  ASSERT_TRUE(WaitFor([&] { return host_.ShutdownMessages() > 0 && !server->connected; }))
      << plant_.Output();
  EXPECT_TRUE(std::regex_match(host_.EventText(IDS_SERVER_SHUTDOWN_REQUEST),
                               std::regex(R"(Server 'Ferrow\.PlantSimulator' requested shutdown, reason '.*'\.)")))
      << host_.EventText(IDS_SERVER_SHUTDOWN_REQUEST);
  EXPECT_TRUE(host_.HasEvent(IDS_SERVER_DISCONNECTED));
  // The records stay: the group waits, not added, with its item reset.
  EXPECT_EQ(document_.ServerCount(), 1u);
  EXPECT_FALSE(group->added);
  EXPECT_FALSE(group->firstItem->valid);
  EXPECT_TRUE(plant_.WaitForExit(20000));
}

// The simulator stops while the project loads: its shutdown request is dispatched by the
// user-interface thread while the worker job is still connecting that very server, and is carried
// out only once the job has ended.
TEST_F(PlantConnectionTest, ShutdownRequestedWhileTheProjectLoadsWaitsForTheJob) {
  core::ServerConfig plant;
  plant.progId = kPlantProgId;
  core::GroupConfig line;
  line.name = "Line1";
  for (const char* id : {kCounter, kTemperature}) {
    core::ItemConfig item;
    item.itemId = id;
    item.active = 1;
    line.items.push_back(item);
  }
  plant.groups = {line};
  core::ProjectConfig project;
  project.servers = {plant};

  // The job logs "Connected" on the worker thread, with the shutdown sink advised and the group
  // and its items still to come. There the simulator is stopped, and the job waits until the
  // user-interface thread has dispatched the shutdown request.
  std::atomic<bool> stopped{false};
  bool requestDispatchedDuringJob = false;
  const DWORD uiThread = GetCurrentThreadId();
  host_.SetEventHook([&](unsigned number) {
    if (number != IDS_SERVER_CONNECTED || GetCurrentThreadId() == uiThread || stopped.exchange(true)) return;
    plant_.Stop();
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (host_.ShutdownMessages() == 0 && GetTickCount64() < deadline) Sleep(10);
    requestDispatchedDuringJob = host_.ShutdownMessages() > 0;
  });
  ASSERT_EQ(document_.OpenProject(WriteProject(project)), ProjectFileStatus::kOk);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(requestDispatchedDuringJob) << plant_.Output();

  // The request arrived during "Loading Project"; the disconnect came after its "Ready".
  std::vector<std::string> steps;
  for (const std::string& entry : host_.Journal()) {
    if (entry.rfind("status:", 0) == 0 || entry == "event:15000" || entry == "event:15002" ||
        entry == "event:15012") {
      steps.push_back(entry);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"status:Unloading Project", "status:Loading Project", "event:15000",
                                             "event:15012", "status:Ready", "event:15002"}));
  const std::vector<CKServer*> servers = document_.Servers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_FALSE(servers[0]->connected);
  EXPECT_FALSE(servers[0]->opcServer);
  ASSERT_NE(servers[0]->firstGroup, nullptr);
  EXPECT_FALSE(servers[0]->firstGroup->added);
  EXPECT_FALSE(servers[0]->firstGroup->IsAttached());
  for (CKItem* item : servers[0]->firstGroup->Items()) EXPECT_FALSE(item->valid) << item->itemId;
  EXPECT_TRUE(plant_.WaitForExit(20000));
}

// Wine keeps a killed server's class registration for the rest of the session, so that class
// could not be activated again by any later test. The killed server therefore serves under an
// identity of its own that nothing else uses.
TEST_F(PlantConnectionTest, KilledServerIsNotAlive) {
  // A class ID of its own at every run: a killed server stays registered with Wine's COM.
  GUID clsid{};
  ASSERT_EQ(CoCreateGuid(&clsid), S_OK);
  wchar_t clsidText[64] = {};
  ASSERT_GT(StringFromGUID2(clsid, clsidText, 64), 0);
  const std::wstring identity = std::wstring(L" /progid:Ferrow.PlantSimulator.Expendable /clsid:") + clsidText;
  ASSERT_EQ(PlantProcess::RunOnce(L"/RegServer" + identity), 0u);
  PlantProcess expendable;
  ASSERT_TRUE(expendable.Start(100, {}, identity)) << expendable.Output();
  CKServer* server = NewServer("Ferrow.PlantSimulator.Expendable");
  ASSERT_TRUE(server->Connect());
  ASSERT_TRUE(server->IsAlive());
  expendable.Kill();
  EXPECT_FALSE(server->IsAlive());
  EXPECT_TRUE(server->connected);  // nothing told the record; the uplink's supervision will
  EXPECT_EQ(PlantProcess::RunOnce(L"/UnregServer" + identity), 0u);
}

// A server that went away (stopped, or ended by force so that nothing of it ever releases what it
// held) leaves no sink of the gateway's behind once its record is disconnected: a gateway that
// reconnects through months of outages must not keep one group's and one server's sink per
// outage. Each simulator serves under a class ID of its own (a killed one stays registered with
// Wine's COM), reached through the record's class ID because its ProgID is registered nowhere.
TEST_F(PlantConnectionTest, LostServerLeavesNoSinkBehindOnceDisconnected) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    GUID identity{};
    ASSERT_EQ(CoCreateGuid(&identity), S_OK);
    wchar_t clsid[64] = {};
    ASSERT_GT(StringFromGUID2(identity, clsid, 64), 0);
    PlantProcess lost;
    ASSERT_TRUE(lost.Start(100, {}, std::wstring(L" /progid:Ferrow.LostPlant /clsid:") + clsid)) << lost.Output();

    const long dataSinksBefore = IKDataSink20::LiveCount();
    const long shutdownSinksBefore = IKShutdownSink::LiveCount();
    CKServer* server = NewServer("Ferrow.LostPlant");
    server->classId = identity;
    ASSERT_TRUE(server->Connect()) << host_.EventText(IDS_CONNECT_FAILED);
    CKGroup* group = AddGroup(server, {kCounter, kTemperature});
    ASSERT_TRUE(WaitFor([&] { return group->firstItem->GetUpdateCount() >= 1; }));
    EXPECT_EQ(IKDataSink20::LiveCount(), dataSinksBefore + 1);
    EXPECT_EQ(IKShutdownSink::LiveCount(), shutdownSinksBefore + 1);

    if (killed) {
      lost.Kill();
    } else {
      lost.Stop();
    }
    ASSERT_TRUE(lost.WaitForExit(20000));
    document_.DisconnectServer(server);
    EXPECT_FALSE(server->connected);
    EXPECT_FALSE(group->IsAttached());
    EXPECT_EQ(IKDataSink20::LiveCount(), dataSinksBefore);
    EXPECT_EQ(IKShutdownSink::LiveCount(), shutdownSinksBefore);
    document_.DeleteServer(server);
  }
}

}  // namespace
}  // namespace opcclient::testing
