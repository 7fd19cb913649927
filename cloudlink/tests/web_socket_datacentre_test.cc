// CWebSocket of both programs against the reference data centre on loopback (ctest fixture
// "datacentre": ports in FERROW_DATACENTRE_PORT and FERROW_DATACENTRE_CONTROL_PORT, probes every
// 2 s). Each link runs on this thread's message loop, as on a program's user-interface thread.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/write_command.h"
#include "cloudlink/tests/tls_fixture.h"
#include "cloudlink/web_socket.h"

namespace cloudlink {
namespace {

using testing::ScopedRootCertificate;
using testing::TlsFixtureFile;
using testing::TlsFixtureLog;
using testing::TlsFixturePort;
using testing::TlsFixtureToken;
using testing::TlsFixtureUrl;

// An unset or non-numeric variable gives 0, which SetUp takes as the sign that the fixture is not
// running.
std::uint16_t PortFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

std::string DataCentreUrl() {
  return "ws://127.0.0.1:" + std::to_string(PortFromEnvironment("FERROW_DATACENTRE_PORT")) + "/test";
}

// Codes unique to this process, so test cases never see each other's peers.
std::string Code(const char* tag) { return std::string(tag) + std::to_string(GetCurrentProcessId() % 100000); }

// Dispatches this thread's window messages until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before each wait, so one that already holds returns at once, without
  // dispatching anything.
  while (!done()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Waits 100 ms at most, because some conditions change without a window message, such as a log
    // file growing or the control port's answer. With 30 ms left it waits just those 30.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(ms, 100)), QS_ALLINPUT);
    MSG message;
    // Empties the queue before the next wait: MsgWaitForMultipleObjects wakes for newly arrived
    // input, not for messages an earlier look at the queue has already seen.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// One program's side of a link: its main-window services and message reactions, recorded.
class Program : public IWebSocketOwner, public IMessageReactions {
 public:
  // The qualified cloudlink::Program is the type that says gateway or receiver; the plain name
  // Program means this class.
  Program(cloudlink::Program program, std::string code, std::string user)
      : socket(program, *this),
        handling(program, socket.state(), *this),
        program_(program),
        code_(std::move(code)),
        user_(std::move(user)) {}

  // A true result says that the connect has begun. The handshake, SendLogin and the answer to it
  // follow while the message loop runs, so callers go on with PumpUntil.
  bool Login() {
    socket.state().reconnectWanted = true;
    return socket.Connect(DataCentreUrl());
  }

  // IWebSocketOwner
  void SendLogin() override {
    // Counted before sending, so a count of 0 shows that the link ended before the socket asked
    // for a login.
    logins += 1;
    socket.SendText(loginText ? *loginText
                    : program_ == cloudlink::Program::kGateway ? BuildGatewayLogin(code_, user_)
                                                               : BuildReceiverLogin(code_, user_));
  }
  void ServerClosed() override {
    // The count and CloseLink belong to one dispatched message, and PumpUntil tests its condition
    // between messages. A test that has waited for `closes > 0` therefore finds the link already
    // closed and its state reset.
    closes += 1;
    socket.CloseLink();
  }
  // The reactions of `handling` come back to this same object, which was passed to it as the
  // IMessageReactions.
  void HandleMessage(const std::string& message, bool compressed) override { handling.Handle(message, compressed); }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  // IMessageReactions (ShowStatus above serves both)
  void ShowLoggedIn() override { green = true; }
  void ApplyWriteCommand(const std::string& body) override { writes.push_back(body); }
  void ApplyValueMessage(const std::string& body, const std::string& ident) override {
    // Pushed in pairs: the same index in `values` and `idents` belongs to one message.
    values.push_back(body);
    idents.push_back(ident);
  }

  std::string ident() const { return BuildSenderIdent(code_, user_); }

  // Must stay above `handling`: members are built in order of declaration, and the initialiser of
  // `handling` calls socket.state().
  CWebSocket socket;
  CMessageHandling handling;
  std::optional<std::string> loginText;  // replaces the proper login message when set
  int logins = 0;
  int closes = 0;
  bool green = false;
  std::vector<std::string> statuses, errors, writes, values, idents;

 private:
  cloudlink::Program program_;
  std::string code_, user_;
};

// One line to the data centre's control port, and its answer up to the line with "ok" or "error".
std::string ControlCommand(const std::string& line) {
  // A blocking socket apart from the message loop. While it waits no window message of a link is
  // dispatched; they stay queued for the next PumpUntil.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(PortFromEnvironment("FERROW_DATACENTRE_CONTROL_PORT"));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // Errors are returned as text in the answer, so the assertion that fails on it also prints the
  // cause.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    answer = "connect failed: " + std::to_string(WSAGetLastError()) + " port " + std::to_string(ntohs(address.sin_port));
  } else {
    ::send(s, line.data(), static_cast<int>(line.size()), 0);
    char buffer[4096];
    for (;;) {
      const int got = ::recv(s, buffer, sizeof(buffer), 0);
      // Zero means the other side closed the connection; what has arrived so far is the answer.
      if (got <= 0) {
        if (got < 0) answer += "recv failed: " + std::to_string(WSAGetLastError());
        break;
      }
      answer.append(buffer, got);
      if (answer.find("ok") != std::string::npos || answer.find("error") != std::string::npos) {
        // A piece may end in the middle of a line. After "ok 1" without its line break the loop
        // reads on, and it stops once the "\n" has come.
        if (answer.back() == '\n') break;
      }
    }
  }
  closesocket(s);
  return answer;
}

class DataCentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(PortFromEnvironment("FERROW_DATACENTRE_PORT"), 0) << "run through ctest (fixture datacentre)";
    // ControlCommand opens its sockets directly and needs Winsock started. The links are locals of
    // the test body, so they are gone before TearDown calls WSACleanup.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }

  // Returns void because the ASSERT macros need that; the state and the last message are printed
  // if the login does not come.
  static void LogIn(Program& program) {
    ASSERT_TRUE(program.Login());
    ASSERT_TRUE(PumpUntil([&] { return program.socket.state().loggedIn; }))
        << "handshake " << program.socket.state().handshakeDone << ", last message " << program.socket.lastMessage();
  }
};

TEST_F(DataCentreTest, HandshakeLoginAndProbesAnsweredWithTheHeartbeat) {
  Program gateway(cloudlink::Program::kGateway, Code("HB"), "gw");
  LogIn(gateway);
  EXPECT_EQ(gateway.socket.state().connectionState, 1);
  EXPECT_TRUE(gateway.socket.state().handshakeDone);
  EXPECT_EQ(gateway.logins, 1);
  EXPECT_TRUE(gateway.green);
  ASSERT_FALSE(gateway.statuses.empty());
  EXPECT_EQ(gateway.statuses.front(), kWelcomeText);
  EXPECT_TRUE(gateway.socket.lastMessage().ends_with("$"));

  // Two probes, each answered by the 500 ms heartbeat step.
  for (int probe = 0; probe < 2; ++probe) {
    ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().replyPending; })) << "probe " << probe;
    EXPECT_TRUE(gateway.socket.state().supervisionActive);
    // No 500 ms timer runs in the test, so it takes the step itself and sends the reply. With a
    // probe every 2 s, both rounds fit well inside PumpUntil's 20 s.
    const auto reply = HeartbeatStep(gateway.socket.state());
    ASSERT_EQ(reply, std::optional<std::string>("192"));
    EXPECT_GT(gateway.socket.SendText(*reply), 0);
  }
  EXPECT_TRUE(gateway.statuses.back().starts_with("通知9:")) << gateway.statuses.back();

  // The data centre counts the replies of this gateway.
  const std::string wanted = "gateway FT" + Code("HB") + "?gw ";
  std::string list;
  ASSERT_TRUE(PumpUntil([&] {
    // Asked again on each turn, since the second reply may still be on its way when the first list
    // comes back.
    list = ControlCommand("list\n");
    const auto at = list.find(wanted);
    // The count must stand before the end of this gateway's line. A "heartbeats=2" in a later line
    // belongs to another peer and lies beyond the line break.
    return at != std::string::npos && list.find("heartbeats=2", at) < list.find('\n', at);
  })) << list;
}

TEST_F(DataCentreTest, LargeDataMessageReachesTheReceiverWholeAndDecompresses) {
  const std::string code = Code("DM");
  // The receiver logs in first, so that it is there to be told of the gateway, and the data
  // message goes out once it knows that peer.
  Program receiver(cloudlink::Program::kReceiver, code, "rx");
  LogIn(receiver);
  Program gateway(cloudlink::Program::kGateway, code, "gw");
  LogIn(gateway);
  // The receiver hears of the gateway coming on line.
  ASSERT_TRUE(PumpUntil([&] { return receiver.handling.peers().peers().size() == 1; }));
  EXPECT_EQ(receiver.handling.peers().peers()[0].name, "gw");

  // Random digits compress poorly: the message comes out far above 65535 bytes.
  std::mt19937 random(3);
  // The fixed seed gives the same body on each run: the server name, "~", then records of item
  // number, value and 192 joined by "^".
  std::string body = "OPC.Sim.1~";
  for (int item = 1; body.size() < 160000; ++item) {
    if (item > 1) body += '^';
    body += std::to_string(item) + "," + std::to_string(random() % 1000000) + "." + std::to_string(random() % 100000) + ",192";
  }
  const auto message = BuildDataMessage(gateway.ident(), body);
  ASSERT_TRUE(message);
  ASSERT_GT(message->size(), 70000u);
  // Built apart from sending so that its header can be examined; SendBytes then sends these same
  // bytes.
  const Bytes frame = gateway.socket.BuildTextFrame(*message);
  // The high bit marks the payload as masked, as frames from a client must be, and 127 announces
  // eight length bytes. Lengths up to 65535 would take 126 and two bytes.
  EXPECT_EQ(frame[1], 0x80 | 127);  // the 64-bit length form
  EXPECT_EQ(gateway.socket.SendBytes(frame), static_cast<int>(frame.size()));

  ASSERT_TRUE(PumpUntil([&] { return !receiver.values.empty(); }));
  ASSERT_EQ(receiver.values.size(), 1u);
  EXPECT_EQ(receiver.values[0], body);
  EXPECT_EQ(receiver.idents[0], gateway.ident());
  // lastMessage holds the text as it travelled, while `values` holds the body after decompression.
  EXPECT_EQ(receiver.socket.lastMessage(), *message);
  EXPECT_TRUE(gateway.errors.empty());
  EXPECT_TRUE(receiver.errors.empty());
}

TEST_F(DataCentreTest, WriteCommandFromTheControlPortReachesTheGateway) {
  const std::string code = Code("WR");
  Program gateway(cloudlink::Program::kGateway, code, "gw");
  LogIn(gateway);
  const std::string answer = ControlCommand("write " + code + " OPC_Sim_1~2,55^1,7\n");
  EXPECT_EQ(answer, "ok 1\n");
  ASSERT_TRUE(PumpUntil([&] { return !gateway.writes.empty(); }));
  ASSERT_EQ(gateway.writes.size(), 1u);
  EXPECT_EQ(gateway.writes[0], "OPC_Sim_1~2,55^1,7");
  // "~" ends the server name, "^" parts the records and "," parts item number from value. So
  // "2,55^1,7" gives item 2 with 55, then item 1 with 7, in the order sent, and the underscores of
  // the server name turn back into dots.
  const WriteCommand command = ParseWriteCommand(gateway.writes[0]);
  EXPECT_EQ(command.serverName, "OPC.Sim.1");
  ASSERT_EQ(command.records.size(), 2u);
  EXPECT_EQ(command.records[0].itemNumber, 2);
  EXPECT_EQ(command.records[0].valueText, "55");
  EXPECT_EQ(command.records[1].itemNumber, 1);
  EXPECT_EQ(command.records[1].valueText, "7");
}

TEST_F(DataCentreTest, DataCentreClosingTheLinkIsNoticedAndTheLinkComesBack) {
  Program receiver(cloudlink::Program::kReceiver, Code("CL"), "rx");
  // The upgrade still succeeds; it is the login text after it that the data centre refuses.
  receiver.loginText = "not a login";
  ASSERT_TRUE(receiver.Login());
  // The data centre refuses the login and closes the connection.
  ASSERT_TRUE(PumpUntil([&] { return receiver.closes > 0; }));
  EXPECT_FALSE(receiver.socket.HasSocket());
  EXPECT_FALSE(receiver.socket.state().handshakeDone);
  EXPECT_FALSE(receiver.socket.state().loggedIn);
  EXPECT_EQ(receiver.socket.state().connectionState, 0);
  // Decides from the state alone. No reconnect timer runs here, so the test calls Connect itself
  // below.
  EXPECT_TRUE(ReconnectDue(receiver.socket.state()));

  // The reconnect tick builds the link up again, with a new login message.
  receiver.loginText.reset();
  ASSERT_TRUE(receiver.socket.Connect(DataCentreUrl()));
  ASSERT_TRUE(PumpUntil([&] { return receiver.socket.state().loggedIn; }));
  // One login for the refused attempt and one for the good one.
  EXPECT_EQ(receiver.logins, 2);
  EXPECT_TRUE(receiver.errors.empty());
}

TEST_F(DataCentreTest, DataCentreDroppingASupervisedLinkIsNoticed) {
  Program gateway(cloudlink::Program::kGateway, Code("DR"), "gw");
  LogIn(gateway);
  // Supervision starts with a probe, so this waits for the first one after the login.
  ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().supervisionActive; }));
  // Moved by hand, as if time had been counted down, so that the check for kKeepAliveStart below
  // looks at the reset made on closing.
  gateway.socket.state().keepAliveCountdown = 3;
  // An unmasked frame breaks the protocol: the data centre ends this connection.
  const std::string text = "192";
  // 0x81 is a final text frame. The second byte is the bare length 3, without the mask bit 0x80,
  // and the text follows with no masking key: five bytes in all.
  Bytes unmasked{0x81, static_cast<std::uint8_t>(text.size())};
  unmasked.insert(unmasked.end(), text.begin(), text.end());
  // Sent with SendBytes because the frame must go out exactly as built here, not through the usual
  // framing.
  ASSERT_EQ(gateway.socket.SendBytes(unmasked), static_cast<int>(unmasked.size()));
  ASSERT_TRUE(PumpUntil([&] { return gateway.closes > 0; }));
  EXPECT_FALSE(gateway.socket.HasSocket());
  EXPECT_FALSE(gateway.socket.state().loggedIn);
  EXPECT_FALSE(gateway.socket.state().supervisionActive);
  EXPECT_FALSE(gateway.socket.state().handshakeDone);
  EXPECT_EQ(gateway.socket.state().keepAliveCountdown, kKeepAliveStart);
  EXPECT_TRUE(gateway.errors.empty());
}

TEST_F(DataCentreTest, UnreachableDataCentreOnlyMarksTheConnectFailed) {
  Program gateway(cloudlink::Program::kGateway, Code("NO"), "gw");
  // Port 1 on loopback: nobody listens there.
  ASSERT_TRUE(gateway.socket.Connect("ws://127.0.0.1:1/test") || gateway.socket.state().connectionState == -1);
  // The failure may show inside Connect or with a later message, so the line above accepts both;
  // either way the state settles at -1.
  ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().connectionState == -1; }));
  EXPECT_EQ(gateway.logins, 0);
  EXPECT_TRUE(gateway.errors.empty());
  // The next connect sequence reaches the data centre.
  LogIn(gateway);
  // The failed attempt sent no login, so the successful one is the first.
  EXPECT_EQ(gateway.logins, 1);
}

TEST_F(DataCentreTest, UrlThatDoesNotSplitIsReportedAndNothingConnects) {
  Program gateway(cloudlink::Program::kGateway, Code("BU"), "gw");
  EXPECT_FALSE(gateway.socket.Connect("no url at all"));
  EXPECT_EQ(gateway.errors, (std::vector<std::string>{kBadUrlText}));
  // The same state as after a failed connect, here set before Connect returns and without any
  // pumping.
  EXPECT_EQ(gateway.socket.state().connectionState, -1);
}


// ---- The secure link: wss against the TLS data centres of the fixture (code 7001, access list).

std::string Joined(const std::vector<std::string>& texts) {
  // The brackets keep empty texts and their borders visible: "a" and "" give "[a][]".
  std::string all;
  for (const std::string& text : texts) all += "[" + text + "]";
  return all;
}

// What one data centre logged since `from` (its log's size before the test's connection), once
// that connection has ended or logged in.
std::string LogAfter(const char* server, std::size_t from) {
  std::string log;
  // The result is not checked: when the time is up, the log read so far is returned and the
  // caller's expectations print it. Pumping meanwhile lets the link finish its own closing.
  PumpUntil([&] {
    // The limit keeps substr from throwing when the log cannot be read and comes back shorter than
    // `from`.
    log = TlsFixtureLog(server).substr(std::min(from, TlsFixtureLog(server).size()));
    return log.find("drop ") != std::string::npos || log.find("login ") != std::string::npos;
  });
  return log;
}

class SecureLinkTest : public DataCentreTest {
 protected:
  // A gateway of code 7001 with the CA file (none: the root store) and the token given.
  static void Secure(Program& program, const char* caFile, const std::string& token) {
    // Call this before ConnectTo. The server name in the middle stays empty, so no name besides
    // the one in the URL is given for the check.
    program.socket.SetSecurity({caFile ? TlsFixtureFile(caFile) : std::wstring(), "", token});
  }
  static bool ConnectTo(Program& program, const char* server) {
    program.socket.state().reconnectWanted = true;
    return program.socket.Connect(TlsFixtureUrl(server));
  }
  // The certificate was refused with `reason`, shown once, and the data centre's log shows the
  // connection ended before any upgrade request (none refused, none logged in).
  static void ExpectRefusedBeforeAnythingWasSent(Program& program, const char* server, std::size_t logStart,
                                                 const char* reason) {
    ASSERT_TRUE(PumpUntil([&] { return program.socket.state().connectionState == -1; })) << Joined(program.statuses);
    // Compared as a whole list, so a repeated refusal or a welcome text beside it would fail too.
    EXPECT_EQ(program.statuses, std::vector<std::string>{reason});
    EXPECT_EQ(program.logins, 0);
    EXPECT_FALSE(program.socket.HasSocket());
    EXPECT_TRUE(ReconnectDue(program.socket.state()));  // the reconnect tick keeps trying
    const std::string log = LogAfter(server, logStart);
    // The program's own state cannot prove that nothing was sent, so the other side's log is
    // asked. The TLS connection arrived and ended without an upgrade request; had a request with
    // its token gone out, the log would show a refusal or a login.
    EXPECT_NE(log.find("connect (TLS)"), std::string::npos) << log;
    EXPECT_NE(log.find("no valid upgrade request"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("login"), std::string::npos) << log;
  }
};

struct CertificateCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  const char* server;    // the data centre and so the certificate it presents
  const char* caFile;    // "CaFile"; null: the Windows root store
  const char* refusal;   // the status shown; null: the link logs in
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

class ServerCertificateTest : public SecureLinkTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(ServerCertificateTest, IsCheckedBeforeTheUpgradeRequest) {
  const CertificateCase& c = GetParam();
  ASSERT_NE(TlsFixturePort(c.server), 0) << "fixture.ini of the TLS data centres";
  Program gateway(cloudlink::Program::kGateway, "7001", "gw");
  Secure(gateway, c.caFile, TlsFixtureToken(L"GatewayToken"));
  // Taken before connecting. Several cases use the same data centre, and its log still holds the
  // lines of earlier ones.
  const std::size_t logStart = TlsFixtureLog(c.server).size();
  ASSERT_TRUE(ConnectTo(gateway, c.server));
  if (c.refusal) {
    ExpectRefusedBeforeAnythingWasSent(gateway, c.server, logStart, c.refusal);
    return;
  }
  ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().loggedIn; })) << Joined(gateway.statuses);
  EXPECT_TRUE(gateway.socket.certificateAccepted());
  EXPECT_TRUE(gateway.green);
  // The welcome is the first status, so no complaint about the certificate came before it.
  EXPECT_EQ(gateway.statuses.front(), kWelcomeText);
  const std::string log = LogAfter(c.server, logStart);
  // At least TLS 1.2, with ECDHE and AES-GCM (TLS 1.3's suites are all AEAD).
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(TLS #\d+ \S+: (TLSv1\.2 ECDHE-\S+-AES\d+-GCM-|TLSv1\.3 TLS_AES_))")))
      << log;
  EXPECT_NE(log.find("login gateway FT7001?gw"), std::string::npos) << log;
}

// The "good" certificate appears three times and just the trust changes: it logs in with "ca.pem"
// and is refused with "other-ca.pem" or with the root store. The last case needs the CA to be
// absent from the user's store, so a test that adds it must take it out again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCertificateTest,
    ::testing::Values(CertificateCase{"GoodOfTheCaFile", "good", "ca.pem", nullptr},
                      CertificateCase{"WrongName", "wrong-name", "ca.pem", "name does not match"},
                      CertificateCase{"Expired", "expired", "ca.pem", "expired"},
                      CertificateCase{"OtherCaWithoutItsIssuer", "no-issuer", "ca.pem", "certificate not trusted"},
                      CertificateCase{"SelfSigned", "self-signed", "ca.pem", "certificate not trusted"},
                      CertificateCase{"GoodOfAnotherCaFile", "good", "other-ca.pem", "certificate not trusted"},
                      CertificateCase{"GoodOfACaNotInTheRootStore", "good", nullptr, "certificate not trusted"}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

TEST_F(SecureLinkTest, CaInTheRootStoreIsTrustedUnlessACaFileIsNamed) {
  {
    // The inner block ends this object's life, so its removal from the store can be checked
    // afterwards. It is declared first and so outlives both gateways.
    const ScopedRootCertificate root(TlsFixtureFile("ca.pem"));
    ASSERT_TRUE(root.added());
    Program gateway(cloudlink::Program::kGateway, "7001", "gw");
    Secure(gateway, nullptr, TlsFixtureToken(L"GatewayToken"));
    ASSERT_TRUE(ConnectTo(gateway, "good"));
    ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().loggedIn; })) << Joined(gateway.statuses);

    // With "CaFile" only that file's CA counts, not the store.
    Program other(cloudlink::Program::kGateway, "7001", "gw");
    Secure(other, "other-ca.pem", TlsFixtureToken(L"GatewayToken"));
    // Taken after the first gateway has logged in; its "login" line would otherwise break the
    // check that the refused link left none.
    const std::size_t logStart = TlsFixtureLog("good").size();
    ASSERT_TRUE(ConnectTo(other, "good"));
    ExpectRefusedBeforeAnythingWasSent(other, "good", logStart, "certificate not trusted");
  }
  // The store holds it no more.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  ASSERT_NE(store, nullptr);
  // Searches by subject name and not for the exact certificate, so a different one with the same
  // subject would be noticed as well.
  PCCERT_CONTEXT left = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                   L"Ferrow-Test-CA", nullptr);
  // An EXPECT and not an ASSERT, so the certificate and the store are released even when it fails.
  EXPECT_EQ(left, nullptr);
  if (left) CertFreeCertificateContext(left);
  CertCloseStore(store, 0);
}

TEST_F(SecureLinkTest, LargeDataMessageCrossesTheTlsLinkWhole) {
  Program receiver(cloudlink::Program::kReceiver, "7001", "rx");
  Secure(receiver, "ca.pem", TlsFixtureToken(L"ReceiverToken"));
  ASSERT_TRUE(ConnectTo(receiver, "good"));
  // The receiver must be logged in before the gateway sends, or there would be nobody to take the
  // message.
  ASSERT_TRUE(PumpUntil([&] { return receiver.socket.state().loggedIn; })) << Joined(receiver.statuses);
  Program gateway(cloudlink::Program::kGateway, "7001", "gw");
  Secure(gateway, "ca.pem", TlsFixtureToken(L"GatewayToken"));
  ASSERT_TRUE(ConnectTo(gateway, "good"));
  ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().loggedIn; })) << Joined(gateway.statuses);

  // Many TLS records, read by the receiver 1024 bytes at a time.
  std::mt19937 random(5);
  std::string body = "OPC.Sim.1~";
  for (int item = 1; body.size() < 100000; ++item) {
    if (item > 1) body += '^';
    body += std::to_string(item) + "," + std::to_string(random() % 1000000) + ",192";
  }
  const auto message = BuildDataMessage(gateway.ident(), body);
  ASSERT_TRUE(message);
  EXPECT_GT(gateway.socket.SendText(*message), 0);
  ASSERT_TRUE(PumpUntil([&] { return !receiver.values.empty(); })) << Joined(receiver.statuses);
  // Equality of the whole body shows that the pieces were joined in order with none lost or
  // doubled.
  EXPECT_EQ(receiver.values[0], body);
  EXPECT_EQ(receiver.idents[0], gateway.ident());
}

struct TokenCase {
  const char* name;
  // An empty string is not the same as null: it stands for a gateway without a token, where null
  // fetches the right one from the fixture.
  const char* token;  // null: the gateway's right token
  const char* logged;  // what the data centre logs
};

void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class AccessTokenTest : public SecureLinkTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(AccessTokenTest, OnlyTheRightTokenLogsIn) {
  const TokenCase& c = GetParam();
  Program gateway(cloudlink::Program::kGateway, "7001", "gw");
  Secure(gateway, "ca.pem", c.token ? std::string(c.token) : TlsFixtureToken(L"GatewayToken"));
  const std::size_t logStart = TlsFixtureLog("good").size();
  ASSERT_TRUE(ConnectTo(gateway, "good"));
  if (!c.token) {
    ASSERT_TRUE(PumpUntil([&] { return gateway.socket.state().loggedIn; })) << Joined(gateway.statuses);
  } else {
    // Unlike a bad certificate, a bad token is judged by the data centre, which then closes the
    // link. So the wait is for ServerClosed and not for a connection state of -1.
    ASSERT_TRUE(PumpUntil([&] { return gateway.closes > 0; })) << Joined(gateway.statuses);
    EXPECT_EQ(gateway.statuses, std::vector<std::string>{kAccessRefusedText});
    // The refusal comes in place of the upgrade, so the socket does not get as far as asking for a
    // login.
    EXPECT_EQ(gateway.logins, 0);
    EXPECT_FALSE(gateway.green);
    EXPECT_FALSE(gateway.socket.HasSocket());
    EXPECT_TRUE(ReconnectDue(gateway.socket.state()));
  }
  const std::string log = LogAfter("good", logStart);
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  // Both tests are needed: find must not be given null, and an empty string is found at position
  // 0, which would fail the "Missing" case.
  if (c.token && *c.token) EXPECT_EQ(log.find(c.token), std::string::npos) << "a token in the log";
}

// The gateway shows the same status for a wrong and a missing token; the log text tells the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessTokenTest,
    ::testing::Values(TokenCase{"Right", nullptr, "login gateway FT7001?gw"},
                      TokenCase{"Wrong", "not-the-token", "access token not valid"},
                      TokenCase{"Missing", "", ": no access token"}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST_F(SecureLinkTest, TokenTravelsOnlyInsideTls) {
  Program gateway(cloudlink::Program::kGateway, "7001", "gw");
  Secure(gateway, "ca.pem", TlsFixtureToken(L"GatewayToken"));
  // The plain port of the same data centre: the request goes out without the header.
  const std::string plainUrl = "ws://127.0.0.1:" + std::to_string(TlsFixturePort("good", L"PlainPort")) + "/test";
  // SetUrl opens no connection, so the request can be built and read for each URL. With the same
  // token set, the header depends on whether the URL is "ws" or "wss".
  ASSERT_TRUE(gateway.socket.SetUrl(plainUrl));
  EXPECT_EQ(gateway.socket.BuildHandshakeRequest().find("Authorization"), std::string::npos);
  ASSERT_TRUE(gateway.socket.SetUrl(TlsFixtureUrl("good")));
  EXPECT_NE(gateway.socket.BuildHandshakeRequest().find("Authorization: Bearer " + TlsFixtureToken(L"GatewayToken")),
            std::string::npos);

  const std::size_t logStart = TlsFixtureLog("good").size();
  gateway.socket.state().reconnectWanted = true;
  // Given the plain URL again, since the last SetUrl left the secure one in place. The code is on
  // the access list, so a request without a token is refused and the link closed.
  ASSERT_TRUE(gateway.socket.Connect(plainUrl));
  ASSERT_TRUE(PumpUntil([&] { return gateway.closes > 0; }));
  EXPECT_FALSE(gateway.socket.state().loggedIn);
  const std::string log = LogAfter("good", logStart);
  // Had the header gone out, the data centre would say "authorization sent over a plain connection".
  EXPECT_NE(log.find("no access token; tokens are taken over TLS only"), std::string::npos) << log;
}

}  // namespace
}  // namespace cloudlink
