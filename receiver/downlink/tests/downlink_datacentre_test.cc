// CDownlink against the reference data centre on loopback (ctest fixture "datacentre": ports in
// FERROW_DATACENTRE_PORT and FERROW_DATACENTRE_CONTROL_PORT, probes every 2 s), with a gateway's
// socket beside it on this thread's message loop.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/tests/tls_fixture.h"
#include "cloudlink/web_socket.h"
#include "receiver/downlink/downlink.h"

namespace downlink {
namespace {

using std::chrono::milliseconds;

// Returns 0 when the variable is missing or not a number, which SetUp turns into a failure.
std::uint16_t Port() {
  const char* value = std::getenv("FERROW_DATACENTRE_PORT");
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

// Runs this thread's message loop until `done` holds or the limit passes. The condition is tested
// first, so one that already holds returns true without dispatching anything. Each wait lasts at
// most 50 ms, so a condition that changes without a message is still noticed soon.
bool PumpUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 50 ? left : 50), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

// Stands in for the program and records each call in order. Immediate and delayed message boxes
// share one list, so an empty `messages` means that neither kind was asked for.
struct RecordingHost : IDownlinkHost {
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowMessageLater(const std::string& text) override { messages.push_back(text); }
  void ApplyValueMessage(const std::string& body, const std::string& ident) override {
    bodies.push_back(body);
    idents.push_back(ident);
  }
  void LinkLost() override { ++lost; }
  std::vector<std::string> statuses, messages, bodies, idents;
  int lost = 0;
};

// Answers the login dialog without a user: no `answer` means Cancel, otherwise its fields replace
// the start values. What was offered is recorded before that, so a test can check the start values
// and count how often the dialog was shown.
struct ScriptedDialog : ILoginDialog {
  bool Confirm(LoginCredentials& values) override {
    offered.push_back(values);
    if (!answer) return false;
    values = *answer;
    return true;
  }
  std::optional<LoginCredentials> answer;
  std::vector<LoginCredentials> offered;
};

// The gateway's end: logs in and sends data messages; records what reaches it.
struct Gateway : cloudlink::IWebSocketOwner {
  Gateway(std::string code, std::string user) : code(std::move(code)), user(std::move(user)) {}
  void SendLogin() override { socket.SendText(cloudlink::BuildGatewayLogin(code, user)); }
  void ServerClosed() override { socket.CloseLink(); }
  void HandleMessage(const std::string& message, bool) override {
    received.push_back(message);
    // Takes a message that starts with "0" or contains "|0" as the login's acceptance, which is
    // what the test waits for before sending data.
    if (message.find("|0") != std::string::npos || message.rfind("0", 0) == 0) socket.state().loggedIn = true;
  }
  void ShowStatus(const std::string&) override {}
  void ShowError(const std::string&) override {}
  bool Send(const std::string& body) {
    const auto message = cloudlink::BuildDataMessage(cloudlink::BuildSenderIdent(code, user), body);
    // False when no message could be built from the body, or when the socket did not take any
    // bytes.
    return message && socket.SendText(*message) > 0;
  }
  std::string code, user;
  cloudlink::CWebSocket socket{cloudlink::Program::kGateway, *this};
  std::vector<std::string> received;
};

// Gives each test a fresh login file and Winsock started for its sockets. The links are locals of
// the test bodies, so they are destroyed before TearDown ends Winsock and before host_, to which
// they hold a reference.
class DownlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failing here skips the test body, so nothing tries to connect to port 0.
    ASSERT_NE(Port(), 0) << "run through ctest (fixture datacentre)";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    loginFile_ = std::wstring(temp) + L"downlink_license_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    // Removes what an aborted run with the same process id may have left, so that no credentials
    // are present at the start.
    DeleteFileW(loginFile_.c_str());
    // Only the port is written. The file therefore exists without credentials, the case in which
    // LoginCommand has to add the defaults itself.
    WritePrivateProfileStringW(L"DataCentre", L"Port", std::to_wstring(Port()).c_str(), loginFile_.c_str());
  }
  void TearDown() override {
    DeleteFileW(loginFile_.c_str());
    WSACleanup();
  }
  // A centre code taken from the process id, for instance "R34567" for 1234567, so that runs
  // sharing a data centre are unlikely to meet under one code.
  std::string Code() const { return "R" + std::to_string(GetCurrentProcessId() % 100000); }

  std::wstring loginFile_;
  RecordingHost host_;
};

// Follows the whole path: defaults offered, typed values stored and sent, then a gateway's message
// under the same centre code reaching the host. The gateway logs in as another user, so the
// recorded ident shows that the sender's name is passed on, not the receiver's.
TEST_F(DownlinkTest, LoginTakesTheDialogsValuesAndDataMessagesReachTheStoreWithTheirIdent) {
  CDownlink link(host_, loginFile_);
  ScriptedDialog dialog;
  dialog.answer = LoginCredentials{Code(), "site"};
  EXPECT_EQ(link.Face(), LinkFace::kNoHandshake);
  ASSERT_EQ(link.LoginCommand(dialog), LoginOutcome::kConfirmed);
  ASSERT_EQ(dialog.offered.size(), 1u);
  EXPECT_EQ(dialog.offered[0].centreCode, kDefaultCentreCode);  // the file was made with the defaults
  EXPECT_EQ(dialog.offered[0].userName, kDefaultUserName);
  EXPECT_TRUE(link.state().reconnectWanted);
  ASSERT_TRUE(PumpUntil([&] { return link.Face() == LinkFace::kLoggedIn; })) << ::testing::PrintToString(host_.statuses);
  EXPECT_EQ(ReadCredentials(loginFile_).centreCode, Code());

  Gateway gateway(Code(), "plant");
  gateway.socket.state().reconnectWanted = true;
  ASSERT_TRUE(gateway.socket.Connect("ws://127.0.0.1:" + std::to_string(Port()) + "/test"));
  ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().loggedIn; }));
  // The escaped bytes are one character in UTF-8; comparing the whole body shows that non-ASCII
  // text arrives unchanged.
  const std::string body = "Plant_Sim~1,21.5,192^2,\xE6\xB8\xA9,192";
  ASSERT_TRUE(gateway.Send(body));
  ASSERT_TRUE(PumpUntil([&] { return !host_.bodies.empty(); }));
  EXPECT_EQ(host_.bodies[0], body);
  EXPECT_EQ(host_.idents[0], cloudlink::BuildSenderIdent(Code(), "plant"));

  // Logged in: the command says so and shows no dialog.
  EXPECT_EQ(link.LoginCommand(dialog), LoginOutcome::kAlreadyLoggedIn);
  EXPECT_EQ(dialog.offered.size(), 1u);
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_EQ(host_.messages.back(), kAlreadyLoggedInText);
}

TEST_F(DownlinkTest, CancelledLoginConnectsNothing) {
  CDownlink link(host_, loginFile_);
  ScriptedDialog dialog;
  EXPECT_EQ(link.LoginCommand(dialog), LoginOutcome::kCancelled);
  ASSERT_FALSE(host_.statuses.empty());
  EXPECT_EQ(host_.statuses.back(), kLoginCancelledText);
  // Besides opening no socket, a cancelled login must leave this flag unset, or the reconnect tick
  // could connect later without the user's consent.
  EXPECT_FALSE(link.state().reconnectWanted);
  EXPECT_FALSE(link.socket().HasSocket());
}

// Loses the link in two ways, by the closed handling called directly and by supervision, and
// checks that each tells the host once and that AutoConnect brings the login back.
// AutoLoginAtStart has set reconnectWanted, so no dialog is needed.
TEST_F(DownlinkTest, ALostLinkMarksTheGroupsOfflineAndTheReconnectTickLogsInAgain) {
  WritePrivateProfileStringW(L"RegInfo", L"FT_tempLns", L"auto", loginFile_.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"FT_user", L"site", loginFile_.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"AutoLogin", L"1", loginFile_.c_str());
  // The constructor reads the data centre's settings, so AutoLogin must be in the file before this
  // line.
  CDownlink link(host_, loginFile_);
  ASSERT_TRUE(link.AutoLoginAtStart());
  ASSERT_TRUE(PumpUntil([&] { return link.Face() == LinkFace::kLoggedIn; }));
  EXPECT_EQ(link.credentials().centreCode, "auto");

  link.ServerClosed();
  EXPECT_EQ(host_.lost, 1);
  EXPECT_EQ(link.Face(), LinkFace::kNoHandshake);
  link.AutoConnect();
  ASSERT_TRUE(PumpUntil([&] { return link.Face() == LinkFace::kLoggedIn; }));

  // Probes (every 2 s) start supervision; three ticks without one in between drop the link.
  ASSERT_TRUE(PumpUntil([&] { return link.state().supervisionActive; }));
  // No messages are dispatched between the three ticks, so a probe arriving meanwhile cannot be
  // handled and restart the count. The second tick must still leave `lost` at 1.
  link.SupervisionTick();
  link.SupervisionTick();
  EXPECT_EQ(host_.lost, 1);
  link.SupervisionTick();
  EXPECT_EQ(host_.lost, 2);
  EXPECT_FALSE(link.socket().HasSocket());
  link.AutoConnect();
  EXPECT_TRUE(PumpUntil([&] { return link.Face() == LinkFace::kLoggedIn; }));
}

TEST_F(DownlinkTest, HostListMovesToTheNextAddressAfterARefusal) {
  WritePrivateProfileStringW(L"RegInfo", L"FT_tempLns", L"list", loginFile_.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"FT_user", L"site", loginFile_.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"AutoLogin", L"1", loginFile_.c_str());
  // Loopback port 1 refuses; the second has no port of its own and takes "Port".
  WritePrivateProfileStringW(L"DataCentre", L"Host", L"127.0.0.1:1, 127.0.0.1", loginFile_.c_str());
  CDownlink link(host_, loginFile_);
  ASSERT_TRUE(link.AutoLoginAtStart());
  // Waits until the first attempt is known to have failed; only then does the next tick move on to
  // the second address.
  ASSERT_TRUE(PumpUntil([&] { return link.state().connectionState == -1; }));
  link.AutoConnect();
  EXPECT_TRUE(PumpUntil([&] { return link.Face() == LinkFace::kLoggedIn; }));
}

// Secure=1 against the fixture's TLS data centre whose certificate names another host: the reason
// in the status pane, nothing lost that was never there, and every reconnect tick tries again.
TEST_F(DownlinkTest, RefusedCertificateShowsItsReasonAndTheReconnectTickTriesAgain) {
  using cloudlink::testing::TlsFixtureFile;
  const auto put = [&](const wchar_t* key, const std::wstring& value) {
    WritePrivateProfileStringW(L"DataCentre", key, value.c_str(), loginFile_.c_str());
  };
  WritePrivateProfileStringW(L"RegInfo", L"FT_tempLns", L"7001", loginFile_.c_str());
  WritePrivateProfileStringW(L"RegInfo", L"FT_user", L"rx", loginFile_.c_str());
  put(L"AutoLogin", L"1");
  put(L"Host", L"localhost");
  // Overwrites the port SetUp stored, which belongs to the data centre without TLS.
  put(L"Port", std::to_wstring(cloudlink::testing::TlsFixturePort("wrong-name")));
  put(L"Secure", L"1");
  put(L"CaFile", TlsFixtureFile("ca.pem"));
  put(L"Token", text::ToWide(cloudlink::testing::TlsFixtureToken(L"ReceiverToken")));
  CDownlink link(host_, loginFile_);
  EXPECT_FALSE(link.settings().link.security.token.empty());
  ASSERT_TRUE(link.AutoLoginAtStart());
  ASSERT_TRUE(PumpUntil([&] { return link.state().connectionState == -1; }));
  // Compares the whole list, so the reason must appear exactly once, with no other status text
  // before or after it.
  EXPECT_EQ(host_.statuses, std::vector<std::string>{"name does not match"});
  link.AutoConnect();
  // A second entry can only come from a second attempt, which shows that the refusal did not end
  // the reconnecting.
  ASSERT_TRUE(PumpUntil([&] { return host_.statuses.size() == 2; }));
  EXPECT_EQ(host_.statuses.back(), "name does not match");
  EXPECT_EQ(link.Face(), LinkFace::kNoHandshake);
  // The refusal belongs in the status pane only: a message box would come back with each reconnect
  // tick.
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(DownlinkTest, HeartbeatTickAnswersAProbeOnce) {
  CDownlink link(host_, loginFile_);
  ScriptedDialog dialog;
  dialog.answer = LoginCredentials{Code(), "beat"};
  link.LoginCommand(dialog);
  // Waits for a real probe from the data centre, sent every 2 s, to leave a reply due.
  ASSERT_TRUE(PumpUntil([&] { return link.state().replyPending; }));
  link.HeartbeatTick();
  // Nothing is dispatched after the tick, so it is the tick itself that cleared the flag, not a
  // later message.
  EXPECT_FALSE(link.state().replyPending);
}

}  // namespace
}  // namespace downlink
