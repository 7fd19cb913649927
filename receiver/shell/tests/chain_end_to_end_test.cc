// The whole chain with the real programs, no hand in between: the plant simulator → Ferrow.exe →
// the reference data centre (ctest fixture "datacentre") → Harlin.exe → an OPC client of "Tavish"
// (opccli.exe) in its own process. A second OPC client subscribes to the simulator itself: it sees
// each plant change as it happens, the moment against which the remote client is measured.
//
// Harlin reaches the data centre through a gate in the test: shutting it is, to Harlin, the data
// centre going away while the gateway stays connected.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloudlink/tests/tls_fixture.h"
#include "receiver/shell/tests/datacentre_gate.h"
#include "receiver/shell/tests/plant_chain.h"
#include "gateway/uplink/tests/uplink_test_support.h"

namespace harlin::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How soon a plant change must reach the remote OPC client.
constexpr milliseconds kChangeLimit(3000);

const std::string kTemperature = "Plant\\Line1\\Temperature";
const std::string kRunning = "Plant\\Line1\\Running";
const std::string kStatus = "Plant\\Line1\\Status";
const std::string kName = "Plant\\\xE8\xBD\xA6\xE9\x97\xB4\\\xE5\x90\x8D\xE7\xA7\xB0";  // Plant\车间\名称
const std::string kSetpoint = "Plant\\Line1\\Setpoint";
// A float, a boolean and a text that move on every tick (the boolean every fifth), a text that
// holds what a client writes, and a set point pushed once.
const std::string kTags = kTemperature + ";R4;ro;sine\n" + kRunning + ";BOOL;ro;toggle\n" + kStatus +
                          ";BSTR;ro;text\n" + kName + ";BSTR;rw;none\n" + kSetpoint + ";R8;rw;fixed\n";
const std::vector<std::string> kMoving = {kTemperature, kRunning, kStatus};
const std::vector<std::string> kAll = {kTemperature, kRunning, kStatus, kName, kSetpoint};

std::vector<std::string> TavishItems(const std::vector<std::string>& ids) {
  std::vector<std::string> items;
  for (const std::string& id : ids) items.push_back(PlantChain::TavishItem(id));
  return items;
}

class ChainEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(PortFromEnvironment("FERROW_DATACENTRE_PORT"), 0) << "run through ctest (fixture datacentre)";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    gate_ = std::make_unique<DataCentreGate>(PortFromEnvironment("FERROW_DATACENTRE_PORT"));
    ASSERT_TRUE(gate_->Open());
  }
  void TearDown() override {
    // The clients first, then the programs (the chain's destructor), then the gate.
    remoteLog_.reset();
    plantLog_.reset();
    if (remote_.Started() && remote_.Running()) remote_.Kill();
    if (direct_.Started() && direct_.Running()) direct_.Kill();
    chain_.reset();
    gate_.reset();
    WSACleanup();
  }

  // Pumps this thread's messages and reads both clients until `done` holds or `limit` passed.
  bool WatchUntil(const std::function<bool()>& done, milliseconds limit) {
    return PumpUntil(
        [&] {
          plantLog_->Poll();
          remoteLog_->Poll();
          return done();
        },
        limit);
  }
  bool RemoteShows(const std::string& id, const std::function<bool(const SeenChange&)>& match) const {
    const SeenChange* seen = remoteLog_->Latest(PlantChain::TavishItem(id));
    return seen && match(*seen);
  }
  bool RemoteQualities(const std::vector<std::string>& ids, const std::string& quality) const {
    for (const std::string& id : ids)
      if (!RemoteShows(id, [&](const SeenChange& s) { return s.quality == quality; })) return false;
    return true;
  }
  std::string Report() {
    return "remote client:\n" + remote_.Output() + remote_.Errors() + "plant client:\n" + direct_.Output() +
           direct_.Errors() + chain_->Report();
  }

  std::unique_ptr<DataCentreGate> gate_;
  std::unique_ptr<PlantChain> chain_;
  testbed::ChildProcess remote_, direct_;
  std::unique_ptr<ChangeLog> remoteLog_, plantLog_;
};

TEST_F(ChainEndToEndTest, PlantValuesReachARemoteOpcClientAndEveryOutageShowsAsBadQualityAndRecovers) {
  const std::string code = "CH" + std::to_string(GetCurrentProcessId() % 100000);
  // Every value stands longer than the gateway's upload period, so each one must arrive.
  chain_ =
      std::make_unique<PlantChain>(ChainSettings{.tags = kTags,
                                                 .plantRateMs = 2500,
                                                 .gatewayPort = PortFromEnvironment("FERROW_DATACENTRE_PORT"),
                                                 .receiverPort = gate_->port(),
                                                 .controlPort = PortFromEnvironment("FERROW_DATACENTRE_CONTROL_PORT"),
                                                 .code = code});
  ASSERT_TRUE(chain_->StartPlant()) << Report();
  ASSERT_TRUE(chain_->StartGateway()) << Report();
  ASSERT_TRUE(chain_->StartReceiver()) << Report();
  ASSERT_TRUE(chain_->StartClient(direct_, kAll, 50, true));
  ASSERT_TRUE(chain_->StartClient(remote_, TavishItems(kAll), 100));
  plantLog_ = std::make_unique<ChangeLog>(direct_);
  remoteLog_ = std::make_unique<ChangeLog>(remote_);

  // A Chinese text written into the plant travels as a string; the float and the boolean keep
  // their types (the client prints a float as a number, a boolean as true/false, a text quoted).
  const std::string chinese = "\xE6\xB8\xA9\xE5\xBA\xA6\xE9\xAB\x98 ok";  // 温度高 ok
  std::string written;
  ASSERT_EQ(chain_->Write(kName, chinese, true, &written), 0) << written;
  ASSERT_TRUE(WatchUntil(
      [&] {
        return RemoteQualities(kAll, "C0") &&
               RemoteShows(kName, [&](const SeenChange& s) { return s.value == "\"" + chinese + "\""; });
      },
      seconds(40)))
      << Report();
  // The canonical types that "Tavish" gives its items, as the client added them.
  for (const auto& [id, type] : std::vector<std::pair<std::string, std::string>>{
           {kTemperature, "VT_R4"}, {kRunning, "VT_BOOL"}, {kStatus, "VT_BSTR"}, {kName, "VT_BSTR"}})
    EXPECT_NE(remote_.Output().find("added " + PlantChain::TavishItem(id) + " type=" + type + " "), std::string::npos)
        << id << " is not " << type << "\n"
        << remote_.Output();
  EXPECT_TRUE(RemoteShows(kRunning, [](const SeenChange& s) { return s.value == "true" || s.value == "false"; }));
  EXPECT_TRUE(RemoteShows(kStatus, [](const SeenChange& s) { return s.value.rfind("\"Running ", 0) == 0; }));
  EXPECT_TRUE(RemoteShows(kTemperature, [](const SeenChange& s) {
    char* end = nullptr;
    std::strtod(s.value.c_str(), &end);
    return !s.value.empty() && s.value[0] != '"' && *end == '\0';
  }));

  // Each plant change of the next ticks reaches the remote client with the same text, in time.
  const size_t firstChange = plantLog_->changes().size();
  ASSERT_TRUE(WatchUntil([&] { return plantLog_->changes().size() >= firstChange + 3 * kMoving.size(); }, seconds(30)))
      << Report();
  const std::vector<SeenChange> plantChanges(plantLog_->changes().begin() + static_cast<std::ptrdiff_t>(firstChange),
                                             plantLog_->changes().end());
  for (const SeenChange& change : plantChanges) {
    if (change.item == kName || change.item == kSetpoint) continue;
    const auto arrived = [&]() -> const SeenChange* {
      for (const SeenChange& remote : remoteLog_->changes())
        if (remote.item == PlantChain::TavishItem(change.item) && SameValue(change.value, remote.value) &&
            remote.seenAt >= change.seenAt - milliseconds(200))
          return &remote;
      return nullptr;
    };
    EXPECT_TRUE(WatchUntil(
        [&] { return arrived() != nullptr; },
        kChangeLimit - std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - change.seenAt)))
        << change.item << " = " << change.value << " did not arrive within 3 s\n"
        << Report();
  }

  // A client's write at the remote site: the clients read the written value for the next records;
  // nothing reaches the plant, which keeps its own value, and so the client reads it again.
  ASSERT_EQ(chain_->Write(PlantChain::TavishItem(kSetpoint), "99.5", false, &written), 0) << written;
  ASSERT_TRUE(WatchUntil([&] { return RemoteShows(kSetpoint, [](const SeenChange& s) { return s.value == "99.5"; }); },
                         seconds(10)))
      << Report();
  EXPECT_TRUE(WatchUntil([&] { return RemoteShows(kSetpoint, [](const SeenChange& s) { return s.value == "5"; }); },
                         seconds(15)))
      << Report();
  const auto uploads = [&] {
    const std::string line = chain_->DataCentreLine("gateway");
    const size_t at = line.find(" data=");
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 6);
  };
  const int uploadsBefore = uploads();
  ASSERT_TRUE(WatchUntil([&] { return uploads() >= uploadsBefore + 2; }, seconds(10))) << Report();
  EXPECT_EQ(chain_->plant().Output().find("WRITE " + kSetpoint), std::string::npos) << chain_->plant().Output();
  EXPECT_TRUE(RemoteShows(kSetpoint, [](const SeenChange& s) { return s.value == "5" && s.quality == "C0"; }))
      << Report();

  // The plant goes away: bad quality at the remote client; it comes back: good values again.
  direct_.Kill();
  chain_->KillPlant();
  EXPECT_TRUE(WatchUntil([&] { return RemoteQualities(kMoving, "14"); }, seconds(15))) << Report();
  ASSERT_TRUE(chain_->StartPlant()) << Report();
  const size_t beforeRestart = remoteLog_->changes().size();
  EXPECT_TRUE(WatchUntil(
      [&] {
        if (!RemoteQualities(kMoving, "C0")) return false;
        for (size_t i = beforeRestart; i < remoteLog_->changes().size(); ++i)
          if (remoteLog_->changes()[i].item == PlantChain::TavishItem(kTemperature) &&
              remoteLog_->changes()[i].quality == "C0")
            return true;
        return false;
      },
      seconds(40)))
      << Report();

  // The data centre goes away for the receiver: bad quality; it comes back: Harlin logs in again by
  // itself and the values are good and current.
  ASSERT_TRUE(gate_->Shut());
  EXPECT_TRUE(WatchUntil([&] { return RemoteQualities(kMoving, "14"); }, seconds(15))) << Report();
  ASSERT_TRUE(gate_->Open());
  const size_t beforeReopen = remoteLog_->changes().size();
  EXPECT_TRUE(WatchUntil(
      [&] {
        if (!RemoteQualities(kMoving, "C0")) return false;
        for (size_t i = beforeReopen; i < remoteLog_->changes().size(); ++i)
          if (remoteLog_->changes()[i].item == PlantChain::TavishItem(kStatus) &&
              remoteLog_->changes()[i].quality == "C0")
            return true;
        return false;
      },
      seconds(40)))
      << Report();
}

// The same chain over the secure link: both programs with Secure=1, the fixture's CA file and
// their own tokens, against the TLS data centre that admits only the tokens of its access list
// (code 7001: gateway "gw", receiver "rx"). Values arrive, and a write command goes back to the plant.
TEST_F(ChainEndToEndTest, OverTheSecureLinkWithTokensValuesArriveAndAWriteCommandReachesThePlant) {
  using cloudlink::testing::TlsFixtureFile;
  using cloudlink::testing::TlsFixturePort;
  using cloudlink::testing::TlsFixtureToken;
  const std::string gatewayToken = TlsFixtureToken(L"GatewayToken"), receiverToken = TlsFixtureToken(L"ReceiverToken");
  ASSERT_FALSE(gatewayToken.empty()) << "fixture.ini of the TLS data centres";
  const auto tlsPort = static_cast<std::uint16_t>(TlsFixturePort("good"));
  const auto controlPort = static_cast<std::uint16_t>(TlsFixturePort("good", L"ControlPort"));
  const std::string setpoint = "Plant\\Line1\\Setpoint";  // item 2 of the one group
  // Every value stands longer than the gateway's upload period, so the one watched must arrive.
  chain_ = std::make_unique<PlantChain>(ChainSettings{.tags = kTemperature + ";R4;ro;sine\n" + setpoint + ";R8;rw;fixed\n",
                                                      .plantRateMs = 2500,
                                                      .gatewayPort = tlsPort,
                                                      .receiverPort = tlsPort,
                                                      .controlPort = controlPort,
                                                      .code = "7001",
                                                      .gatewayUser = "gw",
                                                      .receiverUser = "rx",
                                                      .caFile = TlsFixtureFile("ca.pem"),
                                                      .gatewayToken = gatewayToken,
                                                      .receiverToken = receiverToken});
  ASSERT_TRUE(chain_->StartPlant()) << Report();
  ASSERT_TRUE(chain_->StartGateway()) << Report();
  ASSERT_TRUE(chain_->StartReceiver()) << Report();
  ASSERT_TRUE(chain_->StartClient(direct_, {kTemperature, setpoint}, 50, true));
  ASSERT_TRUE(chain_->StartClient(remote_, TavishItems({kTemperature, setpoint}), 100));
  plantLog_ = std::make_unique<ChangeLog>(direct_);
  remoteLog_ = std::make_unique<ChangeLog>(remote_);

  // Plant values with good quality at the remote client: a plant change arrives with its value.
  ASSERT_TRUE(WatchUntil([&] { return RemoteQualities({kTemperature, setpoint}, "C0"); }, seconds(40))) << Report();
  const size_t firstChange = plantLog_->changes().size();
  ASSERT_TRUE(WatchUntil([&] { return plantLog_->changes().size() > firstChange; }, seconds(10))) << Report();
  const SeenChange change = plantLog_->changes()[firstChange];
  EXPECT_TRUE(WatchUntil(
      [&] {
        for (const SeenChange& remote : remoteLog_->changes())
          if (remote.item == PlantChain::TavishItem(change.item) && SameValue(change.value, remote.value)) return true;
        return false;
      },
      seconds(10)))
      << change.item << " = " << change.value << " did not arrive\n"
      << Report();

  // A write command of the data centre's operator reaches the plant, and its value comes back.
  EXPECT_EQ(uplink::testing::ControlCommand("write 7001 " + std::string(PlantChain::kGroup) + "~2,66.5\n", controlPort),
            "ok 1\n");
  EXPECT_TRUE(WatchUntil([&] { return chain_->plant().Output().find("WRITE " + setpoint) != std::string::npos; },
                         seconds(15)))
      << Report();
  EXPECT_TRUE(WatchUntil([&] { return RemoteShows(setpoint, [](const SeenChange& s) { return s.value == "66.5"; }); },
                         seconds(15)))
      << Report();

  // Both tokens were written in clear and are kept only in their protected form now.
  const auto token = [](const std::wstring& ini, const wchar_t* key) {
    wchar_t value[4096] = {};
    GetPrivateProfileStringW(L"DataCentre", key, L"", value, 4096, ini.c_str());
    return std::wstring(value);
  };
  const std::wstring receiverIni = chain_->receiver().LoginFile();
  EXPECT_EQ(token(receiverIni, L"Token"), L"");
  EXPECT_NE(token(receiverIni, L"TokenProtected"), L"");
}

}  // namespace
}  // namespace harlin::testing
