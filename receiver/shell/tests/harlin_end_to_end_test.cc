// The receiver end to end on loopback, no hand in between: a gateway's link in this test (it logs
// in as a gateway and sends data messages built from its items) → the reference data centre
// (ctest fixture "datacentre") → Harlin.exe in a folder of its own → opccli.exe subscribed to the
// OPC server "Tavish" in its own process.
//
// Harlin reaches the data centre through a gate in this test that can be shut (every connection
// closed, new ones refused) and opened again: to Harlin that is the data centre going away and
// coming back, while the gateway stays connected.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <oaidl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/web_socket.h"
#include "platform/testbed/remote_controls.h"
#include "platform/text/text_convert.h"
#include "receiver/downlink/downlink.h"
#include "receiver/shell/tests/datacentre_gate.h"
#include "receiver/shell/tests/harlin_site.h"

namespace harlin::testing {
namespace {

using cloudlink::testing::FakeItem;
using cloudlink::testing::FakeProject;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How soon a change must reach the OPC client.
constexpr milliseconds kChangeLimit(3000);

struct Observed {
  std::string value;
  std::string quality;  // two hex digits
};

// The last data change opccli printed for each item.
std::map<std::string, Observed> LatestChanges(const std::string& output) {
  static const std::regex change(R"(^change (\S+) = (.*) quality=0x([0-9A-F]{2}).*$)");
  std::map<std::string, Observed> latest;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, change)) latest[m[1]] = {m[2], m[3]};
  }
  return latest;
}

const char kTemp[] = "Plant_Sim.Temp";
const char kName[] = "Plant_Sim.Name";
const char kAlarm[] = "Plant_Sim.Alarm";

class HarlinEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(PortFromEnvironment("FERROW_DATACENTRE_PORT"), 0) << "run through ctest (fixture datacentre)";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    gate_ = std::make_unique<DataCentreGate>(PortFromEnvironment("FERROW_DATACENTRE_PORT"));
    ASSERT_TRUE(gate_->Open());
    auto& items = cloudlink::testing::AddGroup(project_.AddServer("Plant.Sim", true)).items;
    items.emplace_back("Line1.Temp", "21.5", 192, VT_R4);
    items.emplace_back("Line1.Name", "\xE6\xB8\xA9\xE5\xBA\xA6\xE9\xAB\x98", 192, VT_BSTR);  // 温度高
    items.emplace_back("Line1.Alarm", "1", 192, VT_BOOL);
  }
  void TearDown() override {
    if (client_.Started() && client_.Running()) client_.Kill();
    gate_.reset();
    WSACleanup();
  }
  FakeItem& Item(int i) { return project_.servers[0].groups[0].items[static_cast<size_t>(i)]; }
  std::string Code() const { return "E2E" + std::to_string(GetCurrentProcessId() % 100000); }

  // Pumps (the sender lives on this thread's messages), sending the items every second while
  // `sending`, until opccli's latest changes satisfy `done`.
  bool SendUntil(const std::function<bool(const std::map<std::string, Observed>&)>& done, milliseconds limit,
                 bool sending = true) {
    auto nextSend = std::chrono::steady_clock::now();
    return PumpUntil(
        [&] {
          if (sending && std::chrono::steady_clock::now() >= nextSend) {
            sender_->Send(project_);
            nextSend += seconds(1);
          }
          return done(LatestChanges(client_.Output()));
        },
        limit);
  }
  static bool AllQualities(const std::map<std::string, Observed>& seen, const std::string& quality) {
    for (const char* item : {kTemp, kName, kAlarm}) {
      auto it = seen.find(item);
      if (it == seen.end() || it->second.quality != quality) return false;
    }
    return true;
  }
  static bool Shows(const std::map<std::string, Observed>& seen, const char* item, const std::string& value,
                    const std::string& quality = "C0") {
    auto it = seen.find(item);
    return it != seen.end() && it->second.value == value && it->second.quality == quality;
  }
  std::string Report() { return "opccli:\n" + client_.Output() + client_.Errors(); }

  std::unique_ptr<DataCentreGate> gate_;
  FakeProject project_;
  std::unique_ptr<GatewaySender> sender_;
  testbed::ChildProcess client_;
};

TEST_F(HarlinEndToEndTest, ValuesFlowFromTheGatewayToAnOpcClientAndEveryLossShowsAsBadQuality) {
  HarlinSite site("end_to_end");
  site.WriteLoginFile({.centreCode = Code(), .userName = "remote", .port = gate_->port(), .autoLogin = true,
                       .staleSeconds = 6, .reconnectSeconds = 2});
  ASSERT_TRUE(site.WriteHashTable(project_));
  ASSERT_TRUE(site.Start());
  HWND window = site.MainWindow();
  ASSERT_NE(window, nullptr) << site.process().Output();

  sender_ = std::make_unique<GatewaySender>(Code(), "plant");
  ASSERT_TRUE(sender_->Connect(PortFromEnvironment("FERROW_DATACENTRE_PORT")));
  ASSERT_TRUE(PumpUntil([&] { return sender_->LoggedIn(); }, seconds(20)));

  testbed::ChildOptions options;
  options.pipedInput = false;
  options.separateErrors = true;
  ASSERT_TRUE(client_.Start(testbed::WindowsPath(OPCCLI_EXE),
                            std::vector<std::string>{"Tavish", "--items", std::string(kTemp) + "," + kName + "," + kAlarm,
                                                     "--rate", "100", "--seconds", "600"},
                            options));

  // Types and values kept: a float, a Chinese string, a boolean.
  const std::string chinese = "\"\xE6\xB8\xA9\xE5\xBA\xA6\xE9\xAB\x98\"";
  ASSERT_TRUE(SendUntil(
      [&](const auto& seen) {
        return Shows(seen, kTemp, "21.5") && Shows(seen, kName, chinese) && Shows(seen, kAlarm, "true");
      },
      seconds(40)))
      << Report();

  // Logged in: " 建厂 " says so instead of offering the dialog.
  // (The sender keeps quiet meanwhile: the stale time is longer than this takes.)
  PostMessageW(window, WM_COMMAND, 110, 0);
  HWND notice = FindDialog(L"Pellow");
  ASSERT_NE(notice, nullptr);
  const std::vector<std::string> texts = StaticTexts(notice);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "\xE5\xB7\xB2\xE7\xBB\x8F\xE7\x99\xBB\xE5\xBD\x95\xEF\xBC\x8C"
                                                 "\xE6\x97\xA0\xE9\x9C\x80\xE9\x87\x8D\xE5\xA4\x8D\xE7\x99\xBB\xE5\xBD\x95"),
            texts.end())
      << ::testing::PrintToString(texts);  // 已经登录，无需重复登录
  PostMessageW(notice, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(notice); }, seconds(5)));
  EXPECT_EQ(FindDialog(L"\x6570\x636E\x4E2D\x5FC3\x5DE5\x5382\x521B\x5EFA", 500), nullptr);  // 数据中心工厂创建

  // A change reaches the client within the limit.
  Item(0).value = "22.25";
  Item(1).value = "\xE6\xAD\xA3\xE5\xB8\xB8 ok";  // 正常 ok
  Item(2).value = "0";
  ASSERT_TRUE(SendUntil(
      [&](const auto& seen) {
        return Shows(seen, kTemp, "22.25") && Shows(seen, kName, "\"\xE6\xAD\xA3\xE5\xB8\xB8 ok\"") &&
               Shows(seen, kAlarm, "false");
      },
      kChangeLimit))
      << Report();

  // The tree shows values arriving; the list shows the group's values.
  HWND tree = testbed::FindDescendant(window, WC_TREEVIEWW);
  HWND list = testbed::FindDescendant(window, WC_LISTVIEWW);
  HTREEITEM group = testbed::FindTreeRow(tree, {"QUILLET_PEMBLE_GARRICK_TAVISH", "Plant_Sim"});
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(SendUntil([&](const auto&) { return testbed::TreeImage(tree, group) == 4; }, seconds(5)));
  ASSERT_TRUE(testbed::SelectTreeRow(tree, group));
  EXPECT_TRUE(SendUntil([&](const auto&) { return testbed::ListCell(list, 0, 1) == "22.25"; }, seconds(5)))
      << testbed::ListCell(list, 0, 1);
  EXPECT_EQ(testbed::ListImage(list, 0), 0);

  // A value that does not fit its type spoils only its own tag, says so once in the status bar and
  // opens no message box.
  Item(0).value = "not a number";
  ASSERT_TRUE(SendUntil(
      [&](const auto& seen) {
        return Shows(seen, kTemp, "22.25", "04") && Shows(seen, kAlarm, "false");
      },
      kChangeLimit))
      << Report();
  HWND status = testbed::FindDescendant(window, STATUSCLASSNAMEW);
  EXPECT_TRUE(SendUntil([&](const auto&) { return testbed::StatusPaneText(status, 1).rfind("Coudn't convert", 0) == 0; },
                        seconds(3)))
      << testbed::StatusPaneText(status, 1);
  EXPECT_EQ(DialogOwnedBy(window, 300), nullptr);
  Item(0).value = "22.25";
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "C0"); }, kChangeLimit)) << Report();

  // The gateway reports its OPC server down: the client sees bad quality, the tree and list say so.
  project_.servers[0].alive = false;
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "14"); }, kChangeLimit)) << Report();
  EXPECT_TRUE(SendUntil([&](const auto&) { return testbed::TreeImage(tree, group) == 7; }, seconds(5)));
  EXPECT_TRUE(SendUntil([&](const auto&) { return testbed::ListImage(list, 0) == 1; }, seconds(5)));
  EXPECT_EQ(testbed::ListCell(list, 0, 1), "22.25");  // the last value stays visible
  project_.servers[0].alive = true;
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "C0") && Shows(seen, kTemp, "22.25"); },
                        kChangeLimit))
      << Report();

  // The gateway goes quiet: after the stale time the values are no longer current.
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "14"); }, seconds(15), false)) << Report();
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "C0"); }, kChangeLimit)) << Report();

  // The data centre goes away: bad quality; it comes back: Harlin logs in again by itself.
  // (Sooner than the stale time: the loss itself is noticed.)
  ASSERT_TRUE(gate_->Shut());
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "14"); }, kChangeLimit))
      << Report() << "\nstatus: " << testbed::StatusPaneText(status, 1) << " box: " << DialogOwnedBy(window, 0);
  ASSERT_TRUE(gate_->Open());
  Item(0).value = "23.5";
  ASSERT_TRUE(SendUntil([&](const auto& seen) { return AllQualities(seen, "C0") && Shows(seen, kTemp, "23.5"); },
                        seconds(20)))
      << Report();

  // A client's write: the next records show the written value; nothing goes to the gateway.
  testbed::ChildProcess writer;
  ASSERT_TRUE(writer.Start(testbed::WindowsPath(OPCCLI_EXE),
                           std::vector<std::string>{"Tavish", "--group", "writer", "--write", std::string(kTemp) + "=99.5"}, options));
  ASSERT_TRUE(writer.WaitForExit(30000));
  EXPECT_EQ(writer.ExitCode(), 0) << writer.Output() << writer.Errors();
  EXPECT_TRUE(SendUntil([&](const auto& seen) { return Shows(seen, kTemp, "99.5"); }, seconds(10))) << Report();
  for (char kind : sender_->Kinds()) EXPECT_NE(kind, '8') << "a write command reached the gateway";

  EXPECT_EQ(site.StopByCompleteExit(), 0);
}

// The downlink alone, behind the gate: a heartbeat reply that cannot be sent gives the link up,
// as a failed read would (the socket does not always report a close that a failed send took).
TEST_F(HarlinEndToEndTest, AHeartbeatReplyThatCannotBeSentGivesTheLinkUp) {
  struct Host : downlink::IDownlinkHost {
    void ShowStatus(const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void ShowMessageLater(const std::string&) override {}
    void ApplyValueMessage(const std::string&, const std::string&) override {}
    void LinkLost() override { ++lost; }
    int lost = 0;
  } host;
  struct Dialog : downlink::ILoginDialog {
    bool Confirm(downlink::LoginCredentials& values) override {
      values = {"beat", "site"};
      return true;
    }
  } dialog;
  HarlinSite site("heartbeat");
  site.WriteLoginFile({.port = gate_->port()});
  downlink::CDownlink link(host, site.LoginFile());
  ASSERT_EQ(link.LoginCommand(dialog), downlink::LoginOutcome::kConfirmed);
  ASSERT_TRUE(PumpUntil([&] { return link.state().replyPending; }, seconds(20)));  // a probe came

  // The data centre goes while this thread dispatches nothing: no close notice is handled.
  ASSERT_TRUE(gate_->Shut());
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (host.lost == 0 && std::chrono::steady_clock::now() < deadline) {
    link.socket().state().replyPending = true;
    link.HeartbeatTick();
    if (host.lost == 0) WaitForSingleObject(GetCurrentProcess(), 20);  // the peer's reset arrives meanwhile
  }
  EXPECT_EQ(host.lost, 1);
  EXPECT_EQ(link.Face(), downlink::LinkFace::kNoHandshake);
}

}  // namespace
}  // namespace harlin::testing
