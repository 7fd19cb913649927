// The data centre over TLS and with its access list: the real process on free loopback ports, with
// certificates made for the run, spoken to by OpenSSL clients through Boost.Asio.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/datacentre/tests/datacentre_process.h"
#include "tools/datacentre/tests/raw_connection.h"
#include "tools/datacentre/tests/test_certificates.h"
#include "tools/datacentre/tests/websocket_test_client.h"

namespace datacentre::testing {
namespace {

constexpr std::string_view kProbes = "9";
// Also skips the peer notices, such as "DC|6gateway:FT1001?gw$", for tests that look at relayed
// data only. Tests that check who was announced use kProbes, so that an unexpected notice shows
// up.
constexpr std::string_view kProbesAndPeers = "569";

// Tokens of the access list: a gateway and a receiver under each of two codes.
constexpr char kGatewayToken[] = "gw1001-Tq8xVb2mK";
constexpr char kReceiverToken[] = "rx1001-Lp4wZc7nH";
constexpr char kOtherGatewayToken[] = "gw2002-Ys6dRf3jQ";
constexpr char kOtherReceiverToken[] = "rx2002-Mh9gEk5tW";
const char* const kAllTokens[] = {kGatewayToken, kReceiverToken, kOtherGatewayToken,
                                  kOtherReceiverToken};

// DataMessage("1001", "gw", "KK") gives "2CL^FT1001?gw|8KK$$".
std::string DataMessage(std::string_view code, std::string_view user, std::string_view payload) {
  return "2CL^FT" + std::string(code) + "?" + std::string(user) + "|8" + std::string(payload) +
         "$$";
}

std::string GatewayLogin(std::string_view code, std::string_view user) {
  return "008CL^FT" + std::string(code) + "?" + std::string(user) + "~";
}

// The code appears twice here, unlike in the gateway's login: ReceiverLogin("1001", "gw") gives
// "009FT1001?gw~1001".
std::string ReceiverLogin(std::string_view code, std::string_view user) {
  return "009FT" + std::string(code) + "?" + std::string(user) + "~" + std::string(code);
}

// The programs' upgrade request with one more header line (none when empty).
std::string UpgradeRequest(std::uint16_t port, std::string_view header_line) {
  std::string request = ProgramsUpgradeRequest(port);
  if (header_line.empty()) return request;
  // The request ends in "\r\n\r\n". Cutting two characters leaves the end of the last header, so
  // the new line follows it directly and brings its own empty line.
  request.resize(request.size() - 2);  // before the empty line that ends the headers
  return request + std::string(header_line) + "\r\n\r\n";
}

// The hash line of the access file, made by the data centre's own command.
std::string HashWithTheCommand(const std::string& token, std::string* error) {
  // The token goes to the command's standard input. It stands between single quotes for the shell,
  // so it must not hold one itself.
  const std::string command = "printf '%s\\n' '" + token + "' | " DATACENTRE_EXE " --hash-token";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *error = "cannot run " + command;
    return {};
  }
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  std::string hash = read ? line : "";
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  // The error is written on failure only, so a caller that makes several hashes with one error
  // string still sees an earlier failure after a later success.
  if (status != 0 || hash.size() != 64) *error = "--hash-token gave '" + hash + "'";
  return hash;
}

// Certificates and the access file are made once for the suite, while each test starts a data
// centre of its own with the arguments it needs. Preparation can't fail a test directly, so its
// error is kept in suite_error_ and reported by SetUp.
class DataCentreTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new TestCertificates;
    // The error text is already set, and without certificates there is no directory to put the
    // access file in.
    if (!certificates_->Make(&suite_error_)) return;
    std::string access;
    const std::pair<const char*, const char*> kLines[] = {
        {"1001 gateway gw ", kGatewayToken},
        {"1001 receiver rx ", kReceiverToken},
        {"2002 gateway gw2 ", kOtherGatewayToken},
        {"2002 receiver rx2 ", kOtherReceiverToken}};
    for (const auto& [head, token] : kLines) {
      // Each line holds code, role, user and the token's hash, separated by spaces. The tokens
      // themselves never go into the file.
      access += head + HashWithTheCommand(token, &suite_error_) + "\n";
    }
    if (!WriteFile(AccessFile(), access)) suite_error_ = "cannot write " + AccessFile();
  }

  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  static std::string AccessFile() { return certificates_->directory() + "/access.txt"; }
  static const TestCertificates& certificates() { return *certificates_; }

  // A fatal failure here makes GoogleTest skip the test body. TearDown still runs, and finds no
  // running process because none was started.
  void SetUp() override { ASSERT_TRUE(suite_error_.empty()) << suite_error_; }

  void TearDown() override {
    if (process_.running()) {
      EXPECT_EQ(process_.Stop(), 0) << "the data centre did not end cleanly";
    }
    // The log must be read here at the latest, since the destructor of process_ deletes the file.
    if (HasFailure() || std::getenv("DATACENTRE_TEST_SHOW_LOG")) {
      std::cerr << "data centre log:\n" << process_.log();
    }
  }

  // Starts the data centre with TLS on the given certificate and key, and more arguments.
  void Start(const std::string& certificate, const std::string& key,
             std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--probe-seconds", "1", "--tls-cert", certificate,
                                          "--tls-key", key};
    // The additions come last, after the TLS arguments, and reach the data centre behind the fixed
    // ones that DataCentreProcess::Start puts first.
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::string error;
    ASSERT_TRUE(process_.Start(DATACENTRE_EXE, arguments, &error)) << error;
    ASSERT_NE(process_.tls_port(), 0);
  }

  // A client that checks the certificate against the test CA and the name "localhost".
  static TlsClientOptions Verifying() {
    TlsClientOptions options;
    options.ca_file = certificates().ca();
    return options;
  }

  // Connects over TLS with the token and logs in; the login must be accepted.
  std::unique_ptr<WebSocketTestClient> TlsClient(bool gateway, std::string_view code,
                                                 std::string_view user,
                                                 std::string_view token = {}) {
    auto client = std::make_unique<WebSocketTestClient>();
    // ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded and
    // the client is returned all the same.
    EXPECT_TRUE(client->ConnectTls(process_.tls_port(), Verifying(), token)) << client->error();
    EXPECT_TRUE(gateway ? client->LoginAsGateway(code, user) : client->LoginAsReceiver(code, user))
        << client->error();
    return client;
  }

  void ExpectRelayWorks(WebSocketTestClient& gateway, std::string_view gateway_user,
                        WebSocketTestClient& receiver, std::string_view code, char variant) {
    // The letter tells messages of one test apart: with 'A' for code 1001 and 'B' for 2002, a
    // message relayed to the wrong code would not compare equal.
    const std::string message = DataMessage(code, gateway_user, std::string(500, variant));
    ASSERT_TRUE(gateway.Send(message)) << gateway.error();
    // When nothing arrives, the error text takes the message's place in the comparison, so the
    // failure shows the reason.
    EXPECT_EQ(receiver.ReadSkipping(kProbesAndPeers).value_or(receiver.error()), message);
  }

  // Checks all the tokens, whichever the test used. It looks only at what is logged by now, so it
  // belongs at the end of a test.
  void ExpectNoTokenInTheLog() {
    const std::string log = process_.log();
    for (const char* token : kAllTokens) {
      EXPECT_EQ(log.find(token), std::string::npos) << "the log shows a token: " << token;
    }
  }

  static TestCertificates* certificates_;
  static std::string suite_error_;
  DataCentreProcess process_;
};

// A pointer, so that the certificates live from SetUpTestSuite to TearDownTestSuite and not until
// static destruction. The reload tests derive from this fixture but form a suite of their own, so
// the certificates are made again for them.
TestCertificates* DataCentreTlsTest::certificates_ = nullptr;
std::string DataCentreTlsTest::suite_error_;

TEST_F(DataCentreTlsTest, RelaysGatewayDataOverWssBesideThePlainPort) {
  Start(certificates().good(), certificates().key());
  ASSERT_NE(process_.port(), 0) << "the plain port stays open beside the TLS port";
  auto tls_receiver = TlsClient(false, "1001", "rx");
  // The organisation in the subject tells the test certificates apart: good() carries "First" and
  // second_good() carries "Second".
  EXPECT_EQ(tls_receiver->peer_subject(), "/CN=localhost/O=First");
  WebSocketTestClient plain_receiver;
  ASSERT_TRUE(plain_receiver.Connect(process_.port())) << plain_receiver.error();
  ASSERT_TRUE(plain_receiver.LoginAsReceiver("1001", "plain-rx")) << plain_receiver.error();
  auto tls_gateway = TlsClient(true, "1001", "gw");

  // A message of several TLS records, so that records are joined on the way in and out.
  const std::string message = DataMessage("1001", "gw", std::string(70000, 'K'));
  // A TLS record holds at most 16384 bytes of plain text, so this message of a little over 70000
  // needs at least five.
  ASSERT_TRUE(tls_gateway->Send(message)) << tls_gateway->error();
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both long strings on a failure. A
  // read that gives nothing compares unequal and fails as well.
  EXPECT_TRUE(tls_receiver->ReadSkipping(kProbesAndPeers) == message);
  EXPECT_TRUE(plain_receiver.ReadSkipping(kProbesAndPeers) == message);

  // And the other way: a gateway on the plain port reaches the receiver over TLS.
  WebSocketTestClient plain_gateway;
  ASSERT_TRUE(plain_gateway.Connect(process_.port())) << plain_gateway.error();
  ASSERT_TRUE(plain_gateway.LoginAsGateway("1001", "plain-gw")) << plain_gateway.error();
  ExpectRelayWorks(plain_gateway, "plain-gw", *tls_receiver, "1001", 'P');

  // Without an access list a token on the plain port changes nothing, but the log warns of it.
  RawConnection with_token;
  ASSERT_TRUE(with_token.Connect(process_.port()));
  ASSERT_TRUE(with_token.SendBytes(
      UpgradeRequest(process_.port(), "Authorization: Bearer sent-in-clear")));
  const auto reply = with_token.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 101 ")) << *reply;
  EXPECT_TRUE(process_.WaitForLog("authorization sent over a plain connection, ignored"));
  // Looked up only after the warning has been found, so the line that could have repeated the
  // token is already in the log.
  EXPECT_EQ(process_.log().find("sent-in-clear"), std::string::npos);
}

TEST_F(DataCentreTlsTest, ABurstOverWssArrivesWholeAndInOrder) {
  Start(certificates().good(), certificates().key());
  auto receiver = TlsClient(false, "1001", "rx");
  auto gateway = TlsClient(true, "1001", "gw");
  // Records of many frames and frames of many records.
  std::vector<std::string> sent;
  for (unsigned i = 0; i < 400; ++i) {
    // Every fortieth message is large, starting with 70000 for i = 0 and 70040 for i = 40. The
    // others spread over 1 to 3000: i = 1 gives 998 and i = 4 gives 989. Neighbours also differ in
    // their letter, so two swapped messages can't pass as equal.
    const std::size_t size = i % 40 == 0 ? 70000 + i : 1 + (i * 997) % 3000;
    sent.push_back(DataMessage("1001", "gw", std::string(size, static_cast<char>('A' + i % 26))));
    ASSERT_TRUE(gateway->Send(sent.back())) << gateway->error();
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto message = receiver->ReadSkipping(kProbesAndPeers);
    // Stops at the first gap: once a message is lost, every later one would be compared with the
    // wrong entry.
    ASSERT_TRUE(message) << "after " << i << " messages: " << receiver->error();
    ASSERT_TRUE(*message == sent[i]) << "message " << i << " changed or out of order";
  }
}

TEST_F(DataCentreTlsTest, ServesTlsOnlyWithNoPlain) {
  Start(certificates().good(), certificates().key(), {"--no-plain"});
  // Start turns "off" into 0 and refuses a ready line with the number 0, so 0 here can only mean
  // that the port is closed.
  EXPECT_EQ(process_.port(), 0);
  EXPECT_NE(process_.log().find("port=off"), std::string::npos) << process_.log();
  auto receiver = TlsClient(false, "1001", "rx");
  auto gateway = TlsClient(true, "1001", "gw");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'N');
}

// Each case is a client with its own limits, all against one running data centre. An accepted case
// checks the version and cipher agreed on; a refused one checks that the handshake fails and that
// the data centre logs the expected reason.
TEST_F(DataCentreTlsTest, NegotiatesTls12OrLaterWithEcdheAndAesGcmOnly) {
  Start(certificates().good(), certificates().key());
  struct Case {
    const char* what;
    // In this table 0 stands for no bound on that side, and an empty string for no cipher list of
    // the case's own.
    int min_version;
    int max_version;
    const char* tls12_ciphers;
    const char* tls13_suites;
    // Set for the TLS 1.0 and 1.1 cases alone. Those tests are about the data centre's refusal, so
    // the client itself must be willing to offer the old versions.
    bool legacy;
    const char* version;  // nullptr: refused
    const char* refusal;  // what the data centre logs then
  } const kCases[] = {
      {"the library's defaults", 0, 0, "", "", false, "TLSv1.3", nullptr},
      {"TLS 1.2 at most", 0, TLS1_2_VERSION, "", "", false, "TLSv1.2", nullptr},
      {"Schannel under Wine: TLS 1.2, ECDHE with AES-256-GCM", TLS1_2_VERSION, TLS1_2_VERSION,
       "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384", "", false, "TLSv1.2", nullptr},
      {"TLS 1.3 with AES-128-GCM only", TLS1_3_VERSION, 0, "", "TLS_AES_128_GCM_SHA256", false,
       "TLSv1.3", nullptr},
      {"TLS 1.1", 0, TLS1_1_VERSION, "", "", true, nullptr, "unsupported protocol"},
      {"TLS 1.0", 0, TLS1_VERSION, "", "", true, nullptr, "unsupported protocol"},
      {"TLS 1.2 with CBC suites only", 0, TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256", "", false,
       nullptr, "no shared cipher"},
      {"TLS 1.2 with ChaCha20 only", 0, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "", false,
       nullptr, "no shared cipher"},
      {"TLS 1.3 with ChaCha20 only", TLS1_3_VERSION, 0, "", "TLS_CHACHA20_POLY1305_SHA256", false,
       nullptr, "no shared cipher"},
  };
  std::map<std::string, int> refusals;
  for (const auto& c : kCases) {
    TlsClientOptions options = Verifying();
    options.min_version = c.min_version;
    options.max_version = c.max_version;
    options.tls12_ciphers = c.tls12_ciphers;
    options.tls13_suites = c.tls13_suites;
    options.legacy = c.legacy;
    const TlsProbeResult result = TlsProbe(process_.tls_port(), options);
    if (c.version) {
      ASSERT_TRUE(result.handshake_done) << c.what << ": " << result.error;
      EXPECT_EQ(result.version, c.version) << c.what;
      // OpenSSL names the suites of the two versions differently: "TLS_AES_128_GCM_SHA256" in TLS
      // 1.3, but "ECDHE-ECDSA-AES256-GCM-SHA384" in TLS 1.2, where the key exchange is part of the
      // name.
      const bool tls13 = result.version == "TLSv1.3";
      EXPECT_TRUE(result.cipher.starts_with(tls13 ? "TLS_AES_" : "ECDHE-")) << c.what << ": "
                                                                             << result.cipher;
      EXPECT_NE(result.cipher.find("GCM"), std::string::npos) << c.what << ": " << result.cipher;
    } else {
      EXPECT_FALSE(result.handshake_done) << c.what << ": " << result.version << " "
                                          << result.cipher;
      const std::string line = std::string("TLS handshake failed: ") + c.refusal;
      // Earlier refusals stay in the log, so each reason has its own running count. "no shared
      // cipher" is expected of three cases, and the third waits for three occurrences; waiting for
      // one would be satisfied by the first case's line.
      EXPECT_TRUE(process_.WaitForLog(line, ++refusals[line])) << c.what << " is not logged as: "
                                                               << line;
    }
  }
  // The refusals cost nobody else anything.
  auto receiver = TlsClient(false, "1001", "rx");
  auto gateway = TlsClient(true, "1001", "gw");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'V');
}

TEST_F(DataCentreTlsTest, AccessAdmitsTheLoginsThatTheirTokensName) {
  Start(certificates().good(), certificates().key(), {"--access", AccessFile()});
  // In each pair the receiver logs in before the gateway sends, so it is on line when the message
  // is relayed.
  auto receiver = TlsClient(false, "1001", "rx", kReceiverToken);
  auto gateway = TlsClient(true, "1001", "gw", kGatewayToken);
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'A');
  auto other_receiver = TlsClient(false, "2002", "rx2", kOtherReceiverToken);
  auto other_gateway = TlsClient(true, "2002", "gw2", kOtherGatewayToken);
  ExpectRelayWorks(*other_gateway, "gw2", *other_receiver, "2002", 'B');
  // Accepted tokens must stay out of the log just as refused ones must.
  ExpectNoTokenInTheLog();
}

TEST_F(DataCentreTlsTest, AccessRefusesTheUpgradeWith401WithoutAValidToken) {
  Start(certificates().good(), certificates().key(), {"--access", AccessFile()});
  // Logs in before the refused attempts and serves as their witness: any notice about one of them
  // would be waiting in front of the one read at the end.
  auto receiver = TlsClient(false, "1001", "rx", kReceiverToken);

  struct Case {
    const char* what;
    std::string header_line;
    const char* logged;
  } const kCases[] = {
      {"no token", "", "no access token"},
      {"an unknown token", "Authorization: Bearer not-a-listed-token", "access token not valid"},
      {"a listed token with one character more", std::string("Authorization: Bearer ") +
                                                     kGatewayToken + "x",
       "access token not valid"},
      {"the hash in place of the token",
       "Authorization: Bearer " + HashWithTheCommand(kGatewayToken, &suite_error_),
       "access token not valid"},
      {"a listed token as Basic credentials", std::string("Authorization: Basic ") + kGatewayToken,
       "authorization is not a bearer token"},
      {"an empty bearer", "Authorization: Bearer ", "authorization is not a bearer token"},
  };
  std::map<std::string, int> refusals;
  for (const auto& c : kCases) {
    // The refusal is an HTTP answer, so the TLS handshake itself has to succeed in every case;
    // only then does the request with its header reach the data centre.
    const TlsProbeResult result =
        TlsProbe(process_.tls_port(), Verifying(), UpgradeRequest(process_.tls_port(), c.header_line));
    ASSERT_TRUE(result.handshake_done) << c.what << ": " << result.error;
    EXPECT_TRUE(result.ended) << c.what;
    const std::string& reply = result.received;
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << c.what << ": " << reply;
    EXPECT_NE(reply.find("WWW-Authenticate: Bearer"), std::string::npos) << c.what << ": " << reply;
    // Nothing after the refusal's body: no upgrade, no message.
    const auto header_end = reply.find("\r\n\r\n");
    const auto length_at = reply.find("Content-Length: ");
    ASSERT_NE(header_end, std::string::npos) << c.what;
    ASSERT_NE(length_at, std::string::npos) << c.what;
    // 4 is the length of the empty line's "\r\n\r\n" and 16 that of "Content-Length: ". With
    // header_end at 100 and a length of 13, the reply must be exactly 117 bytes; one byte more
    // would mean that something followed the body.
    EXPECT_EQ(reply.size(), header_end + 4 + std::stoul(reply.substr(length_at + 16))) << c.what;
    // The colon before and the newline after tie the match to the whole reason at the end of a log
    // line. Three cases share "access token not valid", hence the count per line.
    const std::string line = std::string(": ") + c.logged + "\n";
    EXPECT_TRUE(process_.WaitForLog(line, ++refusals[line])) << c.what;
  }

  // A listed token on the plain port: refused too, tokens travel over TLS only.
  RawConnection plain;
  ASSERT_TRUE(plain.Connect(process_.port()));
  ASSERT_TRUE(plain.SendBytes(
      UpgradeRequest(process_.port(), std::string("Authorization: Bearer ") + kGatewayToken)));
  const auto reply = plain.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 401 ")) << *reply;
  EXPECT_TRUE(plain.WaitForEnd());
  EXPECT_TRUE(process_.WaitForLog("authorization sent over a plain connection, refused"));
  WebSocketTestClient plain_client;
  // This client sends no token at all. With an access list the plain port turns it away too, not
  // only a client that shows its token there.
  EXPECT_FALSE(plain_client.Connect(process_.port()));
  EXPECT_EQ(plain_client.upgrade_status(), 401);

  // The receiver heard of none of them: its next notice is of the gateway that logs in now.
  auto gateway = TlsClient(true, "1001", "gw", kGatewayToken);
  // Skips probes but not peer notices, since a notice about a refused client is exactly what must
  // not come first.
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|6gateway:FT1001?gw$");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'R');
  ExpectNoTokenInTheLog();
}

// The tokens here are all listed, so the upgrade goes through and the refusal comes one step
// later, when the login names another code, user or role than the token's entry.
TEST_F(DataCentreTlsTest, AccessClosesALoginThatItsTokenDoesNotName) {
  Start(certificates().good(), certificates().key(), {"--access", AccessFile()});
  auto receiver = TlsClient(false, "1001", "rx", kReceiverToken);
  auto other_receiver = TlsClient(false, "2002", "rx2", kOtherReceiverToken);

  struct Case {
    const char* what;
    const char* token;
    std::string login;
    const char* logged;
  } const kCases[] = {
      {"a gateway token of 1001 as a gateway of 2002", kGatewayToken, GatewayLogin("2002", "gw"),
       "gateway FT2002?gw is not what its access token admits (gateway FT1001?gw)"},
      {"a gateway token of 1001 as the gateway of 2002", kGatewayToken, GatewayLogin("2002", "gw2"),
       "gateway FT2002?gw2 is not what its access token admits (gateway FT1001?gw)"},
      {"a gateway token under another user", kGatewayToken, GatewayLogin("1001", "intruder"),
       "gateway FT1001?intruder is not what its access token admits (gateway FT1001?gw)"},
      {"a receiver token as a gateway", kReceiverToken, GatewayLogin("1001", "rx"),
       "gateway FT1001?rx is not what its access token admits (receiver FT1001?rx)"},
      {"a gateway token as a receiver", kGatewayToken, ReceiverLogin("1001", "gw"),
       "receiver FT1001?gw is not what its access token admits (gateway FT1001?gw)"},
  };
  for (const auto& c : kCases) {
    WebSocketTestClient client;
    ASSERT_TRUE(client.ConnectTls(process_.tls_port(), Verifying(), c.token)) << c.what << ": "
                                                                               << client.error();
    ASSERT_TRUE(client.Send(c.login)) << c.what;
    // Closed without an answer: no login accepted, no notice, no probe.
    const auto first = client.Read();
    // The message after << is evaluated only when the expectation fails, that is when first holds
    // a value, so the dereference is never reached on an empty one.
    EXPECT_FALSE(first) << c.what << ": " << *first;
    // An empty read alone could also come from another error; this makes sure that the data centre
    // ended the connection.
    EXPECT_TRUE(client.closed_by_peer()) << c.what << ": " << client.error();
    EXPECT_TRUE(process_.WaitForLog(std::string("login refused ")));
    // The logged texts of the cases all differ, so one occurrence is enough and no count is kept,
    // unlike in the test of the 401 answers.
    EXPECT_TRUE(process_.WaitForLog(c.logged)) << c.what;
  }

  // The receivers heard of none of them, and the gateways with the right tokens still come in.
  auto gateway = TlsClient(true, "1001", "gw", kGatewayToken);
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|6gateway:FT1001?gw$");
  auto other_gateway = TlsClient(true, "2002", "gw2", kOtherGatewayToken);
  EXPECT_EQ(other_receiver->ReadSkipping(kProbes).value_or(other_receiver->error()),
            "DC|6gateway:FT2002?gw2$");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'C');
  ExpectNoTokenInTheLog();
}

// Starts the data centre on copies of the certificate and key, so that a test can replace or
// delete them without touching the originals that the suite shares. Reload swaps both files, sends
// SIGHUP and waits for the logged outcome; after it returns, new connections can be checked for
// the certificate they are served.
class DataCentreReloadTest : public DataCentreTlsTest {
 protected:
  // The files the data centre is started on, which the test replaces.
  void StartOnLiveFiles() {
    // Unique counts up on each call, so the two files get different numbers, such as
    // live-4711-1.pem and live-4711-2.key for process 4711.
    live_certificate_ = certificates().directory() + "/live-" + Unique() + ".pem";
    live_key_ = certificates().directory() + "/live-" + Unique() + ".key";
    ASSERT_TRUE(ReplaceFile(certificates().good(), live_certificate_));
    ASSERT_TRUE(ReplaceFile(certificates().key(), live_key_));
    Start(live_certificate_, live_key_);
  }

  // Replaces the live files and sends SIGHUP; waits for the outcome in the log.
  void Reload(const std::string& certificate, const std::string& key, bool taken) {
    // Both files are in place before the signal goes out. Otherwise the data centre could read a
    // new certificate with an old key.
    ASSERT_TRUE(ReplaceFile(certificate, live_certificate_));
    ASSERT_TRUE(ReplaceFile(key, live_key_));
    SendReload(taken);
  }

  void SendReload(bool taken) {
    process_.Reload();
    const char* line = taken ? "SIGHUP: certificate reloaded" : "SIGHUP: certificate not reloaded";
    // Taken and refused reloads are counted apart, because each has its own log line. The fixture
    // and the log are new for each test, so both counts start at 0.
    ASSERT_TRUE(process_.WaitForLog(line, ++reloads_[taken])) << line;
  }

  std::string ServedSubject() {
    // Without a CA file to check against, the probe can report the subject even of certificates
    // that a checking client refuses.
    TlsClientOptions unchecked;
    const auto result = TlsProbe(process_.tls_port(), unchecked);
    return result.handshake_done ? result.peer_subject : "no handshake: " + result.error;
  }

  // The process id keeps test programs that run at the same time apart, and the counter keeps the
  // names within one program apart.
  static std::string Unique() {
    static int counter = 0;
    return std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  std::string live_certificate_;
  std::string live_key_;
  std::map<bool, int> reloads_;
};

TEST_F(DataCentreReloadTest, SighupServesTheNewCertificateAndKeepsTheConnectedClients) {
  StartOnLiveFiles();
  auto receiver = TlsClient(false, "1001", "rx");
  auto gateway = TlsClient(true, "1001", "gw");
  EXPECT_EQ(receiver->peer_subject(), "/CN=localhost/O=First");

  // The second certificate is served with the same key as the first, so this reload changes the
  // certificate only.
  Reload(certificates().second_good(), certificates().key(), true);
  auto newcomer = TlsClient(false, "1001", "rx-new");
  EXPECT_EQ(newcomer->peer_subject(), "/CN=localhost/O=Second");
  // The connections of before the reload are still there and still carry data.
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'H');
  // The newcomer logged in under the same code, so it receives the message too: clients from
  // before and after the reload share one relay.
  EXPECT_EQ(newcomer->ReadSkipping(kProbesAndPeers).value_or(newcomer->error()),
            DataMessage("1001", "gw", std::string(500, 'H')));
  // Checked while all three clients are still connected, as their own leaving would be logged as a
  // drop.
  EXPECT_EQ(process_.log().find(" drop #"), std::string::npos) << "nobody was dropped";
}

// Three kinds of unusable files follow one another: a key that belongs to another certificate, a
// missing certificate file, and one that holds no certificate. After each, a new connection must
// still be served the first certificate.
TEST_F(DataCentreReloadTest, SighupKeepsTheCertificateInUseWhenTheNewFilesDoNotFit) {
  StartOnLiveFiles();
  auto receiver = TlsClient(false, "1001", "rx");
  Reload(certificates().second_good(), certificates().other_key(), false);  // key of another
  EXPECT_EQ(ServedSubject(), "/CN=localhost/O=First");
  ASSERT_EQ(std::remove(live_certificate_.c_str()), 0);
  // Only the signal is sent, since Reload would put a certificate file back first.
  SendReload(false);
  EXPECT_EQ(ServedSubject(), "/CN=localhost/O=First");
  ASSERT_TRUE(WriteFile(certificates().directory() + "/garbage.pem", "not a certificate\n"));
  // Puts the matching key back as well, so that the certificate file alone is the reason for this
  // refusal.
  Reload(certificates().directory() + "/garbage.pem", certificates().key(), false);
  EXPECT_EQ(ServedSubject(), "/CN=localhost/O=First");
  // Once the files fit again they are taken.
  Reload(certificates().second_good(), certificates().key(), true);
  EXPECT_EQ(ServedSubject(), "/CN=localhost/O=Second");
  auto gateway = TlsClient(true, "1001", "gw");
  // The receiver has been connected since before the first refused reload, so this also shows that
  // none of the reloads cost it its connection.
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 'K');
}

TEST_F(DataCentreReloadTest, ServesWhatItIsGivenAndACheckingClientRefusesTheBadCertificates) {
  StartOnLiveFiles();
  // The starting point: the checking client accepts the first certificate, so the refusals below
  // come from the certificates and not from the client's settings.
  EXPECT_EQ(TlsProbe(process_.tls_port(), Verifying()).verify_result, "ok");
  struct Case {
    std::string certificate;
    const char* subject;
    // OpenSSL's text for the failed check, or nullptr where the client must accept. The last case
    // returns to the good certificate and shows that the data centre recovers after serving bad
    // ones.
    const char* verdict;
  } const kCases[] = {
      {certificates().wrong_name(), "/CN=wrong.example/O=Wrong-Name", "hostname mismatch"},
      {certificates().expired(), "/CN=localhost/O=Expired", "certificate has expired"},
      {certificates().self_signed(), "/CN=localhost/O=Self-Signed", "self-signed certificate"},
      {certificates().good(), "/CN=localhost/O=First", nullptr},
  };
  for (const auto& c : kCases) {
    // Expected to be taken even for the bad certificates: they fit the key, and judging name,
    // dates and issuer is left to the client.
    Reload(c.certificate, certificates().key(), true);
    EXPECT_EQ(ServedSubject(), c.subject);
    const TlsProbeResult checked = TlsProbe(process_.tls_port(), Verifying());
    if (c.verdict) {
      EXPECT_FALSE(checked.handshake_done) << c.subject;
      // The exact verdict matters, because a handshake that failed for some other reason would
      // pass the check above.
      EXPECT_EQ(checked.verify_result, c.verdict) << c.subject;
    } else {
      EXPECT_TRUE(checked.handshake_done) << c.subject << ": " << checked.error;
      EXPECT_EQ(checked.verify_result, "ok") << c.subject;
    }
  }
}

}  // namespace
}  // namespace datacentre::testing
