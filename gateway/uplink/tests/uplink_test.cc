// The uplink with real parts: the plant simulator as the OPC server in its own process, the
// reference data centre on loopback (ctest fixture "datacentre"), a receiver logged in there, and
// the uplink's CWebSocket on this thread's message loop. The shell's timers are stood in for by
// calling the timer entry points; the tests wait for the network and the OPC server with a bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <utility>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/tag_line.h"
#include "cloudlink/hash_table_file.h"
#include "cloudlink/tests/tls_fixture.h"
#include "gateway/opcclient/core/project_file.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/tests/recording_host.h"
#include "gateway/uplink/tests/uplink_test_support.h"
#include "gateway/uplink/uplink.h"
#include "platform/app/job_pump.h"
#include "platform/com/scoped_com_init.h"
#include "platform/text/text_convert.h"
#include "tools/plantsim/plant_identity.h"
#include "tools/plantsim/testing/plant_process.h"

namespace uplink::testing {
namespace {

using opcclient::core::GroupConfig;
using opcclient::core::ItemConfig;
using opcclient::core::ProjectConfig;
using opcclient::core::ServerConfig;

constexpr const char* kPlant = plantsim::kProgID;
constexpr const char* kDeadServer = "Ferrow.NoSuchServer";

// Fixed tags hold 1 + their index from the start; "Wave" moves every tick.
const char kPlantTags[] =
    "Fix\\A;I4;rw;fixed\n"
    "Fix\\B;I4;rw;fixed\n"
    "Fix\\Name;BSTR;ro;fixed\n"
    "Fix\\Wave;R8;ro;sine\n";

GroupConfig Group(const std::string& name, const std::vector<std::string>& itemIds) {
  GroupConfig group;
  group.name = name;
  for (const std::string& id : itemIds) {
    ItemConfig item;
    item.itemId = id;
    item.active = 1;
    group.items.push_back(item);
  }
  return group;
}

ServerConfig Server(const std::string& progId, std::vector<GroupConfig> groups) {
  ServerConfig server;
  server.progId = progId;
  server.groups = std::move(groups);
  return server;
}

class UplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(DataCentrePort(), 0) << "run through ctest (fixture datacentre)";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    docHost_.SetDocument(&document_);
    directory_.PointSettingsAtDataCentre();
  }
  void TearDown() override {
    uplink_.reset();
    WSACleanup();
  }

  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000) {
    return docHost_.PumpUntil(done, timeoutMs);
  }

  // The start-up project whose servers and groups the document lists in the given order. The file
  // holds them the other way round: the document puts each one it reads at the front.
  void WriteStartupProject(ProjectConfig project) {
    std::reverse(project.servers.begin(), project.servers.end());
    for (ServerConfig& server : project.servers) std::reverse(server.groups.begin(), server.groups.end());
    const std::vector<uint8_t> bytes = opcclient::core::WriteProjectFile(project);
    HANDLE file = CreateFileW(directory_.File(kStartupProjectFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  CUplink& Uplink() {
    if (!uplink_) uplink_ = std::make_unique<CUplink>(document_, host_, directory_.path());
    return *uplink_;
  }

  // The user confirms `code` and "gw" in the login dialog; waits for the data centre's welcome.
  void LogInGateway(const std::string& code) {
    host_.dialog = [code](const Credentials&) { return Credentials{code, "gw"}; };
    Uplink().Login();
    ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().loggedIn; }));
  }

  void LogInReceiver(Receiver& receiver) {
    ASSERT_TRUE(receiver.Connect());
    ASSERT_TRUE(PumpUntil([&] { return receiver.loggedIn(); }));
  }

  // Items of connected servers with a good value.
  std::size_t GoodItems() const {
    std::size_t good = 0;
    for (opcclient::CKServer* server : document_.Servers()) {
      if (!server->connected) continue;
      for (opcclient::CKGroup* group : server->Groups())
        for (opcclient::CKItem* item : group->Items()) good += item->GetQualityCode() == 192;
    }
    return good;
  }
  // Every item of every connected server has a good value.
  bool AllItemsGood() const {
    for (opcclient::CKServer* server : document_.Servers()) {
      if (!server->connected) continue;
      for (opcclient::CKGroup* group : server->Groups())
        for (opcclient::CKItem* item : group->Items())
          if (item->GetQualityCode() != 192) return false;
    }
    return true;
  }

  // A data message the uplink itself never sends: whatever the receiver got before it, the gateway
  // uploaded before this point (one connection keeps its order through the data centre).
  void SendMarker(const std::string& marker) {
    const auto message = cloudlink::BuildDataMessage(Uplink().senderIdent(), marker);
    ASSERT_TRUE(message);
    ASSERT_GT(Uplink().socket().SendText(*message), 0);
  }

  com::ScopedComInit com_;
  ProgramDirectory directory_;
  opcclient::testing::RecordingHost docHost_;
  // Runs inside the next job of the document, after its work, while the busy flag is still set.
  std::function<void()> duringJob_;
  opcclient::CKDocument document_{&docHost_, [this](const std::function<void()>& work) {
                                    app::RunJobWhileDispatching(work);
                                    if (auto hook = std::exchange(duringJob_, nullptr)) hook();
                                  }};
  RecordingUplinkHost host_{document_};
  std::unique_ptr<CUplink> uplink_;
};

TEST(ExecutableDirectoryTest, IsTheFolderOfThisProgramWithItsBackslash) {
  const std::wstring directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), L'\\');
  EXPECT_NE(GetFileAttributesW((directory + L"uplink_tests.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(UplinkTest, NothingHappensBeforeTheFirstSupervisionTickOpensTheStartupProject) {
  WriteStartupProject({{Server(kDeadServer, {Group("G", {"X"})})}});
  for (unsigned id : {kHeartbeatTimer, kUploadTimer, kKeepAliveTimer}) Uplink().OnViewTimer(id);
  EXPECT_TRUE(host_.openedProjects.empty());
  EXPECT_EQ(document_.ServerCount(), 0u);

  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_TRUE(Uplink().projectLoaded());
  EXPECT_EQ(host_.openedProjects, std::vector<std::wstring>{directory_.File(L"OPCtagCfg.upt")});
  ASSERT_EQ(document_.ServerCount(), 1u);
  EXPECT_EQ(document_.FirstServer()->progId, kDeadServer);
  // The opening tick does no supervision; the next one does.
  EXPECT_TRUE(host_.reconnected.empty());
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.reconnected, std::vector<std::string>{kDeadServer});
  EXPECT_EQ(host_.openedProjects.size(), 1u);
}

TEST_F(UplinkTest, TicksArrivingWhileTheProjectOpensOrAServerReconnectsDoNothing) {
  WriteStartupProject({{Server(kDeadServer, {Group("G", {"X"})})}});
  // One tick of timer 2 comes while the program dispatches messages for the uplink.
  std::vector<std::string> seenByNestedTick;
  const auto arm = [&] {
    host_.whileDispatching = [&] {
      const std::size_t opened = host_.openedProjects.size(), reconnected = host_.reconnected.size();
      Uplink().OnViewTimer(kSupervisionTimer);
      seenByNestedTick.push_back(std::to_string(host_.openedProjects.size() - opened) + " opened, " +
                                 std::to_string(host_.reconnected.size() - reconnected) + " reconnected");
    };
  };
  arm();
  Uplink().OnViewTimer(kSupervisionTimer);  // opens the project
  arm();
  Uplink().OnViewTimer(kSupervisionTimer);  // reconnects the dead server
  EXPECT_EQ(seenByNestedTick, (std::vector<std::string>{"0 opened, 0 reconnected", "0 opened, 0 reconnected"}));
  EXPECT_EQ(host_.reconnected, std::vector<std::string>{kDeadServer});
}

TEST_F(UplinkTest, QuittingAndConfigurationModeStopEveryTick) {
  for (bool quitting : {true, false}) {
    host_.quitting = quitting;
    host_.configurationMode = !quitting;
    Uplink().OnViewTimer(kSupervisionTimer);
    EXPECT_FALSE(Uplink().projectLoaded());
    EXPECT_TRUE(host_.openedProjects.empty());
  }
  host_.configurationMode = false;
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_TRUE(Uplink().projectLoaded());
}

TEST_F(UplinkTest, WithoutServerConnectionsTheStateStaysZeroAndNothingIsUploaded) {
  const std::string code = UniqueCode("U0");
  Receiver receiver(code);
  LogInReceiver(receiver);
  LogInGateway(code);
  host_.uplinkState = 2;  // whatever the store held: supervision decides
  Uplink().OnViewTimer(kSupervisionTimer);  // opens the (missing) start-up project
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.uplinkState, 0);
  for (int tick = 0; tick < 3; ++tick) Uplink().OnViewTimer(kUploadTimer);
  SendMarker("marker");
  ASSERT_TRUE(PumpUntil([&] { return !receiver.bodies.empty(); }));
  EXPECT_EQ(receiver.bodies, std::vector<std::string>{"marker"});
}

class UplinkPlantTest : public UplinkTest {
 protected:
  void SetUp() override {
    UplinkTest::SetUp();
    ASSERT_TRUE(plant_.Start(200, kPlantTags)) << plant_.Output();
  }
  plantsim::testing::PlantProcess plant_;
};

TEST_F(UplinkPlantTest, UploadsTheSimulatorsValuesNumberedAndMarksTheDeadConnection) {
  // Server list: the plant first, the dead connection second.
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A", "Fix\\B"}), Group("G2", {"Fix\\Name", "Fix\\Wave"})}),
                        Server(kDeadServer, {Group("G", {"X"})})}});
  const std::string code = UniqueCode("UP");
  Receiver receiver(code);
  LogInReceiver(receiver);
  LogInGateway(code);

  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_EQ(document_.ServerCount(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return AllItemsGood(); }));
  // No supervision yet: the state is still 0 and the upload tick sends nothing.
  Uplink().OnViewTimer(kUploadTimer);
  SendMarker("marker");

  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.uplinkState, 1);
  EXPECT_EQ(host_.reconnected, std::vector<std::string>{kDeadServer});
  Uplink().OnViewTimer(kUploadTimer);
  ASSERT_TRUE(PumpUntil([&] { return receiver.bodies.size() >= 2; }));
  EXPECT_EQ(receiver.bodies[0], "marker");
  const std::regex expected(
      "Ferrow\\.PlantSimulator~1,1,192\\^2,2,192\\^3,Ferrow plant simulator 1\\.0,192\\^4,[0-9]+(\\.[0-9]{1,5})?,192"
      "\\|Ferrow\\.NoSuchServer~\\^");
  EXPECT_TRUE(std::regex_match(receiver.bodies[1], expected)) << receiver.bodies[1];
  EXPECT_EQ(receiver.idents[1], "CL^FT" + code + "?gw");
  EXPECT_TRUE(host_.loggedTexts.end() == std::find(host_.loggedTexts.begin(), host_.loggedTexts.end(), kSendFailedText));
}

TEST_F(UplinkPlantTest, AllConnectionsAliveGiveStateTwo) {
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A"})})}});
  Uplink().OnViewTimer(kSupervisionTimer);
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.uplinkState, 2);
  EXPECT_TRUE(host_.reconnected.empty());
}

TEST_F(UplinkPlantTest, ADroppedConnectionIsReconnectedAndCountedAliveInTheSameTick) {
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A"})})}});
  Uplink().OnViewTimer(kSupervisionTimer);
  opcclient::CKServer* server = document_.FirstServer();
  ASSERT_TRUE(server && server->connected);
  // As after three failed remote writes: the record says not connected.
  server->connected = false;
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.reconnected, std::vector<std::string>{kPlant});
  EXPECT_TRUE(server->connected);
  EXPECT_EQ(host_.uplinkState, 2);
}

TEST_F(UplinkPlantTest, TicksDuringAJobOfTheDocumentNeitherSuperviseNorUpload) {
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A", "Fix\\B"})})}});
  const std::string code = UniqueCode("JB");
  Receiver receiver(code);
  LogInReceiver(receiver);
  LogInGateway(code);
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_TRUE(PumpUntil([&] { return AllItemsGood(); }));
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_EQ(host_.uplinkState, 2);

  // The worker has just disconnected the server and the lists are the job's: the ticks that the
  // job's message pump dispatches leave them alone.
  bool busy = false;
  duringJob_ = [&] {
    busy = document_.IsBusy();
    Uplink().OnViewTimer(kUploadTimer);
    Uplink().OnViewTimer(kSupervisionTimer);
  };
  document_.DisconnectServer(document_.FirstServer());
  EXPECT_TRUE(busy);
  EXPECT_FALSE(document_.FirstServer()->connected);
  EXPECT_TRUE(host_.reconnected.empty());
  SendMarker("marker");
  ASSERT_TRUE(PumpUntil([&] { return !receiver.bodies.empty(); }));
  EXPECT_EQ(receiver.bodies[0], "marker");

  // Once the job has ended, the next ticks do both again.
  Uplink().OnViewTimer(kSupervisionTimer);
  EXPECT_EQ(host_.reconnected, std::vector<std::string>{kPlant});
  Uplink().OnViewTimer(kUploadTimer);
  ASSERT_TRUE(PumpUntil([&] { return receiver.bodies.size() >= 2; }));
  EXPECT_NE(receiver.bodies[1].find("Ferrow.PlantSimulator~1,"), std::string::npos) << receiver.bodies[1];
}

TEST_F(UplinkPlantTest, WriteCommandFromTheDataCentreChangesTheSimulatorsTag) {
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A", "Fix\\B"})})}});
  const std::string code = UniqueCode("WR");
  LogInGateway(code);
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_TRUE(PumpUntil([&] { return AllItemsGood(); }));
  // Item 2 is Fix\B (an I4); item 9 names nothing and is skipped; another server is ignored.
  EXPECT_EQ(ControlCommand("write " + code + " Other_Server~1,3\n"), "ok 1\n");
  EXPECT_EQ(ControlCommand("write " + code + " Ferrow_PlantSimulator~9,1^2,55\n"), "ok 1\n");
  ASSERT_TRUE(PumpUntil([&] { return plant_.Output().find("WRITE Fix\\B = 55") != std::string::npos; }))
      << plant_.Output();
  const std::string output = plant_.Output();
  EXPECT_EQ(output.find("WRITE Fix\\A"), std::string::npos) << output;
}

TEST_F(UplinkPlantTest, ConfigurationModeSendsNoDataMessageAndNoHeartbeatReply) {
  WriteStartupProject({{Server(kPlant, {Group("G1", {"Fix\\A"})})}});
  const std::string code = UniqueCode("CM");
  Receiver receiver(code);
  LogInReceiver(receiver);
  LogInGateway(code);
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_TRUE(PumpUntil([&] { return AllItemsGood(); }));
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_EQ(host_.uplinkState, 2);

  host_.configurationMode = true;
  // A keep-alive probe arrives (the fixture's data centre probes every 2 s).
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().replyPending; }));
  for (unsigned id : {kHeartbeatTimer, kUploadTimer, kKeepAliveTimer, kSupervisionTimer}) Uplink().OnViewTimer(id);
  EXPECT_TRUE(Uplink().socket().state().replyPending);
  EXPECT_EQ(Uplink().socket().state().keepAliveCountdown, cloudlink::kKeepAliveStart);
  SendMarker("marker");
  ASSERT_TRUE(PumpUntil([&] { return !receiver.bodies.empty(); }));
  EXPECT_EQ(receiver.bodies, std::vector<std::string>{"marker"});

  // Leaving it resumes the reply and the upload.
  host_.configurationMode = false;
  Uplink().OnViewTimer(kHeartbeatTimer);
  EXPECT_FALSE(Uplink().socket().state().replyPending);
  Uplink().OnViewTimer(kUploadTimer);
  ASSERT_TRUE(PumpUntil([&] { return receiver.bodies.size() >= 2; }));
  EXPECT_EQ(receiver.bodies[1], "Ferrow.PlantSimulator~1,1,192");
}

// 10,000 moving values: they compress to far more than 32 KB, so the nibble text of the data
// message exceeds 65535 bytes. The simulator starts with them (one start: a second server process
// of the same class right after the first could catch the activation of the one that is leaving).
class UplinkLargePlantTest : public UplinkTest {
 protected:
  static constexpr int kItems = 10000;
  void SetUp() override {
    UplinkTest::SetUp();
    std::string tags;
    for (int i = 0; i < kItems; ++i) {
      ids.push_back("Big\\T" + std::to_string(i));
      tags += ids.back() + ";R8;ro;sine\n";
    }
    ASSERT_TRUE(plant_.Start(2000, tags)) << plant_.Output();
  }
  std::vector<std::string> ids;
  plantsim::testing::PlantProcess plant_;
};

TEST_F(UplinkLargePlantTest, MessageOver64KiBGoesOutWholeInTheLongLengthForm) {
  WriteStartupProject({{Server(kPlant, {Group("Big", ids)})}});
  const std::string code = UniqueCode("BG");
  Receiver receiver(code);
  LogInReceiver(receiver);
  LogInGateway(code);
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_TRUE(document_.FirstServer());
  ASSERT_TRUE(PumpUntil([&] { return GoodItems() == ids.size(); }, 120000))
      << GoodItems() << " good items, connected " << document_.FirstServer()->connected;
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_EQ(host_.uplinkState, 2);
  Uplink().OnViewTimer(kUploadTimer);
  ASSERT_TRUE(PumpUntil([&] { return !receiver.bodies.empty(); }, 60000));
  const std::string& body = receiver.bodies[0];
  // The same body makes the same message: the one that went out was longer than 16-bit framing.
  EXPECT_GT(cloudlink::BuildDataMessage(Uplink().senderIdent(), body)->size(), 65535u);
  EXPECT_EQ(std::count(body.begin(), body.end(), '^'), 9999);
  EXPECT_NE(body.find("^10000,"), std::string::npos);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(host_.loggedTexts.end() == std::find(host_.loggedTexts.begin(), host_.loggedTexts.end(), kSendFailedText));
}

TEST_F(UplinkTest, DataCentreRestartedIsReconnectedByAutoConnectWithTheSameCredentials) {
  PrivateDataCentre centre;
  ASSERT_TRUE(centre.Start());
  directory_.PointSettingsAtDataCentre(false, centre.port());
  const std::string code = UniqueCode("RS");
  LogInGateway(code);
  host_.buttonFaces.clear();

  ASSERT_TRUE(centre.Stop());
  ASSERT_TRUE(PumpUntil([&] { return !Uplink().socket().HasSocket(); }));
  EXPECT_FALSE(Uplink().socket().state().loggedIn);
  EXPECT_EQ(host_.buttonFaces, std::vector<bool>{false});
  // While the data centre is away the reconnect tick only fails.
  Uplink().AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().connectionState == -1; }));

  ASSERT_TRUE(centre.Start());
  Uplink().AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().loggedIn; }));
  EXPECT_NE(ControlCommand("list\n", centre.controlPort()).find("gateway FT" + code + "?gw "), std::string::npos);
  EXPECT_EQ(host_.dialogStarts.size(), 1u);
  EXPECT_EQ(host_.buttonFaces.back(), true);
}

TEST_F(UplinkTest, HostListTakesTheNextAddressAfterARefusalAndAfterALoss) {
  PrivateDataCentre centre;
  ASSERT_TRUE(centre.Start());
  // Loopback port 1 refuses; then the private data centre; then the fixture's on "Port".
  const std::string hosts = "127.0.0.1:1, 127.0.0.1:" + std::to_string(centre.port()) + ",127.0.0.1";
  WritePrivateProfileStringW(L"DataCentre", L"Host", text::ToWide(hosts).c_str(),
                             directory_.File(kSettingsFileName).c_str());
  const std::string code = UniqueCode("HL");
  host_.dialog = [code](const Credentials&) { return Credentials{code, "gw"}; };
  Uplink().Login();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().connectionState == -1; }));
  EXPECT_FALSE(Uplink().socket().state().handshakeDone);

  Uplink().AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().loggedIn; }));
  EXPECT_NE(ControlCommand("list\n", centre.controlPort()).find("gateway FT" + code + "?gw "), std::string::npos);

  // That data centre goes: the next connect moves on to the last address of the list.
  ASSERT_TRUE(centre.Stop());
  ASSERT_TRUE(PumpUntil([&] { return !Uplink().socket().HasSocket(); }));
  Uplink().AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().loggedIn; }));
  EXPECT_NE(ControlCommand("list\n").find("gateway FT" + code + "?gw "), std::string::npos);
}

// Secure=1 against the fixture's TLS data centre with an expired certificate: the reason once in
// the status pane and the event log per attempt, no login, and the reconnect tick tries again.
TEST_F(UplinkTest, RefusedCertificateIsShownAndLoggedOnceAndTheReconnectTickTriesAgain) {
  const std::wstring ini = directory_.File(kSettingsFileName);
  ASSERT_TRUE(CopyFileW(cloudlink::testing::TlsFixtureFile("ca.pem").c_str(), directory_.File(L"ca.pem").c_str(), FALSE));
  directory_.PointSettingsAtDataCentre(false, static_cast<std::uint16_t>(cloudlink::testing::TlsFixturePort("expired")));
  WritePrivateProfileStringW(L"DataCentre", L"Host", L"localhost", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"Secure", L"1", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"CaFile", L"ca.pem", ini.c_str());
  host_.dialog = [](const Credentials&) { return Credentials{"7001", "gw"}; };
  Uplink().Login();
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().connectionState == -1; }));
  EXPECT_EQ(host_.loggedTexts, std::vector<std::string>{"expired"});
  EXPECT_EQ(host_.statuses, std::vector<std::string>{"expired"});
  EXPECT_FALSE(Uplink().socket().state().loggedIn);
  Uplink().AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return host_.loggedTexts.size() == 2; }));
  EXPECT_EQ(host_.loggedTexts.back(), "expired");
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(UplinkTest, SupervisionClosesASilentLinkAndGreysTheButton) {
  const std::string code = UniqueCode("SV");
  LogInGateway(code);
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().supervisionActive; }));
  Uplink().OnViewTimer(kSupervisionTimer);  // project
  host_.uplinkState = 1;
  host_.buttonFaces.clear();
  Uplink().socket().state().keepAliveCountdown = 3;
  Uplink().OnViewTimer(kKeepAliveTimer);
  EXPECT_FALSE(Uplink().socket().HasSocket());
  EXPECT_FALSE(Uplink().socket().state().loggedIn);
  EXPECT_EQ(host_.buttonFaces, std::vector<bool>{false});
}

TEST_F(UplinkTest, KeepAliveTicksWorkOnlyWhileSomeServerIsAlive) {
  const std::string code = UniqueCode("KA");
  LogInGateway(code);
  Uplink().OnViewTimer(kSupervisionTimer);  // project
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().replyPending; }));
  cloudlink::LinkState& state = Uplink().socket().state();
  host_.uplinkState = 0;
  Uplink().OnViewTimer(kHeartbeatTimer);
  Uplink().OnViewTimer(kKeepAliveTimer);
  EXPECT_TRUE(state.replyPending);
  EXPECT_EQ(state.keepAliveCountdown, cloudlink::kKeepAliveStart);
  host_.uplinkState = 1;
  Uplink().OnViewTimer(kHeartbeatTimer);
  Uplink().OnViewTimer(kKeepAliveTimer);
  EXPECT_FALSE(state.replyPending);
  EXPECT_EQ(state.keepAliveCountdown, cloudlink::kKeepAliveStart - 1);
  // The reply reached the data centre.
  const auto gatewayLine = [&] {
    const std::string list = ControlCommand("list\n");
    const std::size_t start = list.find("gateway FT" + code + "?gw ");
    return start == std::string::npos ? std::string() : list.substr(start, list.find('\n', start) - start);
  };
  EXPECT_TRUE(PumpUntil([&] {
    const std::string line = gatewayLine();
    return !line.empty() && line.find("heartbeats=0") == std::string::npos;
  })) << gatewayLine();
}

TEST_F(UplinkTest, AutoLoginLogsInWithTheStoredCredentialsOnceTheProjectIsOpen) {
  const std::string code = UniqueCode("AL");
  const std::wstring ini = directory_.File(kSettingsFileName);
  directory_.PointSettingsAtDataCentre(true);
  WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", text::ToWide(code).c_str(), ini.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"USER_NM", L"auto", ini.c_str());
  Uplink().OnViewTimer(kHeartbeatTimer);
  EXPECT_FALSE(Uplink().socket().HasSocket());
  Uplink().OnViewTimer(kSupervisionTimer);
  ASSERT_TRUE(PumpUntil([&] { return Uplink().socket().state().loggedIn; }));
  EXPECT_TRUE(Uplink().socket().state().reconnectWanted);
  EXPECT_TRUE(host_.dialogStarts.empty());
  EXPECT_EQ(Uplink().senderIdent(), "CL^FT" + code + "?auto");
  EXPECT_NE(ControlCommand("list\n").find("gateway FT" + code + "?auto "), std::string::npos);
}

TEST_F(UplinkTest, WithoutAutoLoginOrWithoutCredentialsNothingConnects) {
  struct Case {
    bool autoLogin;
    const wchar_t* code;
  };
  for (const Case& c : {Case{false, L"CODE"}, Case{true, L""}}) {
    ProgramDirectory directory;
    directory.PointSettingsAtDataCentre(c.autoLogin);
    WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", c.code, directory.File(kSettingsFileName).c_str());
    WritePrivateProfileStringW(L"RegInfo", L"USER_NM", L"user", directory.File(kSettingsFileName).c_str());
    CUplink uplink(document_, host_, directory.path());
    uplink.OnViewTimer(kSupervisionTimer);
    EXPECT_TRUE(uplink.projectLoaded());
    EXPECT_FALSE(uplink.socket().HasSocket());
    EXPECT_FALSE(uplink.socket().state().reconnectWanted);
  }
}

TEST_F(UplinkTest, ExportWritesTheItemsInUploadOrderWithChineseNamesIntact) {
  // Records only: the export names every connection whether it is alive or not.
  WriteStartupProject({{Server("OPC.Sim.1", {Group("G1", {"Ch1.Dev1.Temp", "Counter"}), Group("G2", {"Plant\\车间\\温度"})}),
                        Server("Line.Srv", {})}});
  ASSERT_EQ(document_.OpenProject(directory_.File(kStartupProjectFile)), opcclient::ProjectFileStatus::kOk);
  PumpUntil([&] { return !document_.IsBusy(); });
  ASSERT_TRUE(Uplink().ExportHashTable());
  EXPECT_EQ(host_.messages, std::vector<std::string>{cloudlink::kExportDoneText});

  const auto entries = cloudlink::ReadHashTableAtStart(text::ToNarrow(directory_.File(L"TavishExHitb.tvh")));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "OPC_Sim_1");
  EXPECT_EQ((*entries)[1].name, "Line_Srv");
  EXPECT_EQ((*entries)[1].tagList, "");
  // Read back as the receiver reads it.
  std::vector<std::string> lines;
  for (const std::string& encoded : cloudlink::SplitTagList((*entries)[0].tagList)) {
    const auto line = cloudlink::DecodeTagLine(encoded);
    ASSERT_TRUE(line) << encoded;
    lines.push_back(std::to_string(line->number) + "," + line->itemId + "," + line->shortName + "," + std::to_string(line->type));
  }
  // Not connected: each item's type is the requested one, VT_EMPTY.
  EXPECT_EQ(lines, (std::vector<std::string>{"1,Ch1.Dev1.Temp,Temp,0", "2,Counter,Counter,0",
                                             "3,Plant\\车间\\温度,Plant\\车间\\温度,0"}));
}

TEST_F(UplinkTest, FailedExportIsNeverReportedAsSuccess) {
  ProgramDirectory directory;
  // A folder that does not exist: the file cannot be written.
  CUplink uplink(document_, host_, directory.path() + L"missing\\");
  EXPECT_FALSE(uplink.ExportHashTable());
  EXPECT_EQ(host_.messages, std::vector<std::string>{kExportFailedText});
}

}  // namespace
}  // namespace uplink::testing
