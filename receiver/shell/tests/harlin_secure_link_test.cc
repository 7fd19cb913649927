// Harlin.exe over the secure link, end to end on loopback: a gateway's link in this test logs in
// over wss with its token and sends data messages → the TLS data centre of the fixture with its
// access list → Harlin.exe (Secure=1, its CA file beside it, its token written in clear) →
// opccli.exe subscribed to the OPC server "Tavish".
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <oaidl.h>

#include <regex>
#include <sstream>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/tests/tls_fixture.h"
#include "cloudlink/web_socket.h"
#include "platform/text/text_convert.h"
#include "receiver/shell/tests/harlin_site.h"

namespace harlin::testing {
namespace {

using cloudlink::testing::TlsFixtureFile;
using cloudlink::testing::TlsFixtureLog;
using cloudlink::testing::TlsFixturePort;
using cloudlink::testing::TlsFixtureToken;
using cloudlink::testing::TlsFixtureUrl;
using std::chrono::seconds;

// The gateway of code 7001 ("gw") over wss with its token; it sends its project's items.
class SecureGateway : public cloudlink::IWebSocketOwner, public cloudlink::IMessageReactions {
 public:
  SecureGateway() {
    socket_.SetSecurity({TlsFixtureFile("ca.pem"), "", TlsFixtureToken(L"GatewayToken")});
  }
  bool Connect() {
    socket_.state().reconnectWanted = true;
    return socket_.Connect(TlsFixtureUrl("good"));
  }
  bool LoggedIn() const { return socket_.state().loggedIn; }
  bool Send(const cloudlink::IProjectView& project) {
    // An empty result of BuildDataMessage short-circuits the &&, so nothing is dereferenced and
    // false comes back. Otherwise the send counts only if SendText reports more than zero.
    const auto message =
        cloudlink::BuildDataMessage(cloudlink::BuildSenderIdent("7001", "gw"), cloudlink::BuildDataBody(project));
    return message && socket_.SendText(*message) > 0;
  }

  void SendLogin() override { socket_.SendText(cloudlink::BuildGatewayLogin("7001", "gw")); }
  void ServerClosed() override { socket_.CloseLink(); }
  void HandleMessage(const std::string& message, bool compressed) override { handling_.Handle(message, compressed); }
  void ShowStatus(const std::string&) override {}
  void ShowError(const std::string&) override {}
  void ShowLoggedIn() override {}
  void ApplyWriteCommand(const std::string&) override {}
  void ApplyValueMessage(const std::string&, const std::string&) override {}

 private:
  // Must stay declared before handling_: members are initialised in declaration order, and
  // handling_ takes socket_.state() in its initialiser.
  cloudlink::CWebSocket socket_{cloudlink::Program::kGateway, *this};
  cloudlink::CMessageHandling handling_{cloudlink::Program::kGateway, socket_.state(), *this};
};

// The last value and quality opccli printed for `item`: "value quality=0xC0", or empty.
std::string LatestChange(const std::string& output, const std::string& item) {
  // Group 1 is the item, 2 the value, 3 the quality: "change Plant_Sim.Temp = 31.5 quality=0xC0"
  // gives "Plant_Sim.Temp", "31.5" and "C0".
  static const std::regex change(R"(^change (\S+) = (.*) quality=0x([0-9A-F]{2}).*$)");
  std::string latest;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // getline cuts at the line feed and leaves the carriage return of a Windows line end, which
    // the regex's final .* would not match. The empty test comes first because back() needs at
    // least one character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, change) && m[1] == item) latest = m[2].str() + " quality=0x" + m[3].str();
  }
  return latest;
}

TEST(HarlinSecureLinkTest, OverTlsWithItsTokenValuesReachAnOpcClient) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const std::string token = TlsFixtureToken(L"ReceiverToken");
  // An empty token would also spoil the log check below, since a search for an empty string
  // succeeds at position 0.
  ASSERT_FALSE(token.empty()) << "fixture.ini of the TLS data centres";

  cloudlink::testing::FakeProject project;
  // A reference into project: changing items[0].value later alters what the next Send builds.
  auto& items = cloudlink::testing::AddGroup(project.AddServer("Plant.Sim", true)).items;
  // 192 is 0xC0, the quality awaited from opccli below. 31.5 and 32.25 are both exact in a 4-byte
  // float, so rounding cannot change their text on the way.
  items.emplace_back("Line1.Temp", "31.5", 192, VT_R4);

  HarlinSite site("secure_link");
  site.WriteLoginFile({.centreCode = "7001", .userName = "rx", .port = TlsFixturePort("good"), .autoLogin = true,
                       .reconnectSeconds = 2});
  const std::wstring ini = site.LoginFile();
  ASSERT_TRUE(CopyFileW(TlsFixtureFile("ca.pem").c_str(), (site.folder() + L"\\ca.pem").c_str(), FALSE));
  WritePrivateProfileStringW(L"DataCentre", L"Host", L"localhost", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"Secure", L"1", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"CaFile", L"ca.pem", ini.c_str());
  WritePrivateProfileStringW(L"DataCentre", L"Token", text::ToWide(token).c_str(), ini.c_str());
  ASSERT_TRUE(site.WriteHashTable(project));
  // The log may already hold logins of earlier runs. Its length before the start lets the wait
  // below look only at what was added since.
  const std::size_t logStart = TlsFixtureLog("good").size();
  ASSERT_TRUE(site.Start());
  ASSERT_NE(site.MainWindow(), nullptr) << site.process().Output();

  // Harlin logs in over TLS with its token.
  std::string log;
  ASSERT_TRUE(PumpUntil(
      [&] {
        log = TlsFixtureLog("good").substr(logStart);
        return log.find("login receiver FT7001?rx") != std::string::npos;
      },
      seconds(30)))
      << log;
  EXPECT_EQ(log.find(token), std::string::npos) << "a token in the log";
  // The clear token did not stay in the file.
  wchar_t value[4096] = {};
  // The default comes back only when the key is absent, so reading "gone" shows that the key
  // itself was removed; a key left with an empty value would read as an empty string.
  GetPrivateProfileStringW(L"DataCentre", L"Token", L"gone", value, 4096, ini.c_str());
  EXPECT_EQ(std::wstring(value), L"gone");
  GetPrivateProfileStringW(L"DataCentre", L"TokenProtected", L"", value, 4096, ini.c_str());
  EXPECT_GT(wcslen(value), token.size());

  SecureGateway gateway;
  ASSERT_TRUE(gateway.Connect());
  ASSERT_TRUE(PumpUntil([&] { return gateway.LoggedIn(); }, seconds(20)));

  testbed::ChildProcess client;
  testbed::ChildOptions options;
  options.pipedInput = false;
  options.separateErrors = true;
  // "Plant.Sim" and "Line1.Temp" are served as "Plant_Sim.Temp": the server's dot is replaced and
  // only the last part of the tag is kept. The 120 seconds outlast the two waits of 40 seconds
  // below.
  ASSERT_TRUE(client.Start(testbed::WindowsPath(OPCCLI_EXE),
                           std::vector<std::string>{"Tavish", "--items", "Plant_Sim.Temp", "--rate", "100", "--seconds",
                                                    "120"},
                           options));
  // Shared by both calls of arrives, so the sending rhythm carries on from the first wait into the
  // second. The project is sent again about once a second until the client prints the wanted
  // value, so a failed or too early send is made good by the next one.
  auto nextSend = std::chrono::steady_clock::now();
  const auto arrives = [&](const char* wanted) {
    return PumpUntil(
        [&] {
          if (std::chrono::steady_clock::now() >= nextSend) {
            gateway.Send(project);
            nextSend += seconds(1);
          }
          return LatestChange(client.Output(), "Plant_Sim.Temp") == wanted;
        },
        seconds(40));
  };
  EXPECT_TRUE(arrives("31.5 quality=0xC0")) << client.Output() << client.Errors();
  items[0].value = "32.25";
  EXPECT_TRUE(arrives("32.25 quality=0xC0")) << client.Output() << client.Errors();

  client.Kill();
  EXPECT_EQ(site.StopByCompleteExit(), 0);
  WSACleanup();
}

}  // namespace
}  // namespace harlin::testing
