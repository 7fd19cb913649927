// The whole gateway on loopback with no hand in between: the plant simulator serves, Ferrow.exe
// runs from a folder of its own with the plant's project as its start-up project and ferrow.ini
// naming the test's data centre, and a receiver of the same factory code at the data centre
// records what arrives. The login goes through the real dialog, driven by window messages, or by
// AutoLogin.
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloudlink/tests/tls_fixture.h"
#include "gateway/uplink/tests/uplink_test_support.h"
#include "platform/testbed/child_process.h"
#include "platform/text/text_convert.h"
#include "tools/plantsim/testing/plant_process.h"

namespace shell::testing {
namespace {

using uplink::testing::ControlCommand;
using uplink::testing::ProgramDirectory;
using uplink::testing::Receiver;
using uplink::testing::UniqueCode;

constexpr wchar_t kMainWindowClass[] = L"_Ferrow_BML";
constexpr UINT kLogin = 185, kConfigurationMode = 183, kRunMode = 182, kExitCompletely = 32834;
// Controls of the login dialog.
constexpr int kFactoryCodeEdit = 123, kUserNameEdit = 122, kConfirmButton = 1090;

// Dispatches this thread's messages (the receiver's socket) until `done` or the deadline.
bool PumpUntil(const std::function<bool()>& done, DWORD deadlineMs = 30000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > deadlineMs) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return true;
}

// The visible dialog of the process that owns `window`.
HWND DialogOf(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  for (HWND dialog = FindWindowW(L"#32770", nullptr); dialog; dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(dialog, &process);
    if (process == owner && IsWindowVisible(dialog)) return dialog;
  }
  return nullptr;
}

// The records of one server connection in a data message body: "progId~1,value,quality^2,...".
std::vector<std::string> RecordsOf(const std::string& body, const std::string& progId) {
  std::vector<std::string> records;
  size_t start = body.find(progId + "~");
  if (start == std::string::npos) return records;
  start += progId.size() + 1;
  const size_t end = body.find('|', start);
  const std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t from = 0;
  while (from <= part.size()) {
    const size_t next = part.find('^', from);
    records.push_back(part.substr(from, next == std::string::npos ? std::string::npos : next - from));
    if (next == std::string::npos) break;
    from = next + 1;
  }
  return records;
}

class FerrowUplinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    // The window session's desktop starts with the first window; this one keeps it (see the
    // program tests).
    desktopKeeper_ = CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  }
  static void TearDownTestSuite() {
    DestroyWindow(desktopKeeper_);
    WSACleanup();
  }

  void SetUp() override {
    ASSERT_EQ(FindWindowW(kMainWindowClass, nullptr), nullptr) << "a gateway of an earlier test still runs";
    ASSERT_TRUE(plant_.Start(200));
    // Ferrow.exe alone in a folder of its own: its project, its settings and its exports live there.
    ASSERT_TRUE(CopyFileW((testbed::ProgramDirectory() + L"\\Ferrow.exe").c_str(), folder_.File(L"Ferrow.exe").c_str(),
                          FALSE));
    ASSERT_EQ(testbed::ChildProcess::Run(testbed::WindowsPath(PLANTPROJECT_EXE),
                                         testbed::QuoteArgument(folder_.File(L"OPCtagCfg.upt"))),
              0);
  }

  void TearDown() override {
    if (HWND window = FindWindowW(kMainWindowClass, nullptr)) PostMessageW(window, WM_COMMAND, kExitCompletely, 0);
    gateway_.WaitForExit(20000);
  }

  HWND StartGateway() {
    testbed::ChildOptions options;
    options.pipedInput = false;
    if (!gateway_.Start(folder_.File(L"Ferrow.exe"), std::vector<std::string>{}, options)) return nullptr;
    HWND window = nullptr;
    PumpUntil([&] { return (window = FindWindowW(kMainWindowClass, nullptr)) != nullptr && IsWindowVisible(window); });
    return window;
  }

  // Bodies from the gateway in which every item of Line1 is good.
  bool WaitForGoodBody(Receiver& receiver, std::string* body) {
    return PumpUntil([&] {
      for (const std::string& each : receiver.bodies) {
        const std::vector<std::string> records = RecordsOf(each, "Ferrow.PlantSimulator");
        if (records.size() == 9 && records[0].rfind("1,", 0) == 0 && records[0].size() > 6 &&
            records[0].substr(records[0].size() - 4) == ",192") {
          *body = each;
          return true;
        }
      }
      return false;
    });
  }

  plantsim::testing::PlantProcess plant_;
  ProgramDirectory folder_;
  testbed::ChildProcess gateway_;
  static HWND desktopKeeper_;
};

HWND FerrowUplinkTest::desktopKeeper_ = nullptr;

TEST_F(FerrowUplinkTest, LoggedInThroughTheDialogItUploadsThePlantsValuesAndAppliesAWriteCommand) {
  folder_.PointSettingsAtDataCentre();
  const std::string code = UniqueCode("GW");
  Receiver receiver(code);
  ASSERT_TRUE(receiver.Connect());
  ASSERT_TRUE(PumpUntil([&] { return receiver.loggedIn(); }));

  HWND window = StartGateway();
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_COMMAND, kLogin, 0);  // the tool-bar button "登录"
  HWND dialog = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (dialog = DialogOf(window)) != nullptr; }));
  wchar_t caption[32] = {};
  SendMessageW(dialog, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(caption));
  EXPECT_EQ(text::ToNarrow(caption), "登录");
  // Typed in (WM_SETTEXT crosses processes; SetWindowText would not reach another's edit).
  SendMessageW(GetDlgItem(dialog, kFactoryCodeEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text::ToWide(code).c_str()));
  SendMessageW(GetDlgItem(dialog, kUserNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"plant1"));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kConfirmButton, BN_CLICKED), 0);

  // The start-up project opens at the first supervision tick, then every 2 s a data message.
  std::string body;
  ASSERT_TRUE(WaitForGoodBody(receiver, &body)) << receiver.bodies.size() << " bodies";
  EXPECT_EQ(receiver.idents.back(), "CL^FT" + code + "?plant1");
  std::vector<std::string> records = RecordsOf(body, "Ferrow.PlantSimulator");
  // Items numbered over Line1 (1-6), Line2 (7, 8) and 车间 (9); the counter is item 3.
  ASSERT_EQ(records.size(), 9u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].rfind(std::to_string(i + 1) + ",", 0), 0u) << records[i];
  const std::string counter = records[2];
  ASSERT_TRUE(PumpUntil([&] { return RecordsOf(receiver.bodies.back(), "Ferrow.PlantSimulator")[2] != counter; }));
  // The credentials were kept.
  wchar_t stored[64] = {};
  GetPrivateProfileStringW(L"RegInfo", L"USER_NM", L"", stored, 64, folder_.File(L"ferrow.ini").c_str());
  EXPECT_EQ(std::wstring(stored), L"plant1");

  // A write command from the data centre's control port reaches the set point (item 6).
  EXPECT_EQ(ControlCommand("write " + code + " Ferrow_PlantSimulator~6,77.5\n"), "ok 1\n");
  EXPECT_TRUE(PumpUntil([&] { return plant_.Output().find("WRITE Plant\\Line1\\Setpoint = 77.5") != std::string::npos; }))
      << plant_.Output();

  // Configuration mode: nothing leaves the gateway, until run mode again.
  SendMessageW(window, WM_COMMAND, kConfigurationMode, 0);
  PumpUntil([] { return false; }, 2500);  // a data message already on its way may still arrive
  const size_t before = receiver.bodies.size();
  PumpUntil([] { return false; }, 6000);  // three upload periods
  EXPECT_EQ(receiver.bodies.size(), before);
  SendMessageW(window, WM_COMMAND, kRunMode, 0);
  EXPECT_TRUE(PumpUntil([&] { return receiver.bodies.size() > before; }));

  PostMessageW(window, WM_COMMAND, kExitCompletely, 0);
  EXPECT_TRUE(gateway_.WaitForExit(20000));
  EXPECT_EQ(gateway_.ExitCode(), 0);
}

TEST_F(FerrowUplinkTest, WithAutoLoginItUploadsWithNobodyAtTheKeyboard) {
  folder_.PointSettingsAtDataCentre(true);
  const std::string code = UniqueCode("AL");
  const std::wstring ini = folder_.File(L"ferrow.ini");
  WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", text::ToWide(code).c_str(), ini.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"USER_NM", L"night", ini.c_str());
  Receiver receiver(code);
  ASSERT_TRUE(receiver.Connect());
  ASSERT_TRUE(PumpUntil([&] { return receiver.loggedIn(); }));

  HWND window = StartGateway();
  ASSERT_NE(window, nullptr);
  std::string body;
  ASSERT_TRUE(WaitForGoodBody(receiver, &body));
  EXPECT_EQ(receiver.idents.back(), "CL^FT" + code + "?night");
  EXPECT_EQ(DialogOf(window), nullptr);
}

// Secure=1 against the TLS data centre of the fixture with its access list: the CA file beside
// the program, the token written in clear and protected at start, values up, a write command down.
TEST_F(FerrowUplinkTest, OverTlsWithItsTokenItUploadsAndAppliesAWriteCommand) {
  using cloudlink::testing::TlsFixtureFile;
  using cloudlink::testing::TlsFixturePort;
  using cloudlink::testing::TlsFixtureToken;
  const std::string token = TlsFixtureToken(L"GatewayToken");
  ASSERT_FALSE(token.empty()) << "fixture.ini of the TLS data centres";
  ASSERT_TRUE(CopyFileW(TlsFixtureFile("ca.pem").c_str(), folder_.File(L"ca.pem").c_str(), FALSE));
  folder_.PointSettingsAtDataCentre(true, static_cast<std::uint16_t>(TlsFixturePort("good")));
  const std::wstring ini = folder_.File(L"ferrow.ini");
  for (const auto& [key, value] : {std::pair<const wchar_t*, std::wstring>{L"Host", L"localhost"},
                                   {L"Secure", L"1"},
                                   {L"CaFile", L"ca.pem"},
                                   {L"Token", text::ToWide(token)}}) {
    WritePrivateProfileStringW(L"DataCentre", key, value.c_str(), ini.c_str());
  }
  WritePrivateProfileStringW(L"RegInfo", L"FT_CODE", L"7001", ini.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"USER_NM", L"gw", ini.c_str());

  Receiver receiver("7001");
  receiver.socket.SetSecurity({TlsFixtureFile("ca.pem"), "", TlsFixtureToken(L"ReceiverToken")});
  receiver.socket.state().reconnectWanted = true;
  ASSERT_TRUE(receiver.socket.Connect(cloudlink::testing::TlsFixtureUrl("good")));
  ASSERT_TRUE(PumpUntil([&] { return receiver.loggedIn(); }));

  HWND window = StartGateway();
  ASSERT_NE(window, nullptr);
  // The clear token is gone from the file at start; its protected form stands in its place.
  wchar_t value[4096] = {};
  GetPrivateProfileStringW(L"DataCentre", L"Token", L"gone", value, 4096, ini.c_str());
  EXPECT_EQ(std::wstring(value), L"gone");
  GetPrivateProfileStringW(L"DataCentre", L"TokenProtected", L"", value, 4096, ini.c_str());
  EXPECT_GT(wcslen(value), token.size());

  std::string body;
  ASSERT_TRUE(WaitForGoodBody(receiver, &body)) << receiver.bodies.size() << " bodies";
  EXPECT_EQ(receiver.idents.back(), "CL^FT7001?gw");

  const std::uint16_t control = static_cast<std::uint16_t>(TlsFixturePort("good", L"ControlPort"));
  EXPECT_EQ(ControlCommand("write 7001 Ferrow_PlantSimulator~6,66.5\n", control), "ok 1\n");
  EXPECT_TRUE(PumpUntil([&] { return plant_.Output().find("WRITE Plant\\Line1\\Setpoint = 66.5") != std::string::npos; }))
      << plant_.Output();
  // The gateway came in over TLS.
  const std::string log = cloudlink::testing::TlsFixtureLog("good");
  const auto login = log.rfind("login gateway FT7001?gw");
  ASSERT_NE(login, std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << "a token in the log";
}

}  // namespace
}  // namespace shell::testing
