// The data centre as the gateways, receivers and the operator meet it: the real process on free
// loopback ports, spoken to over WebSocket and its control port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/datacentre/tests/datacentre_process.h"
#include "tools/datacentre/tests/raw_connection.h"
#include "tools/datacentre/tests/websocket_test_client.h"

namespace datacentre::testing {
namespace {

// Kinds that come whenever their time comes: keep-alive probes and peer notices.
constexpr std::string_view kProbes = "9";
constexpr std::string_view kProbesAndPeers = "569";

std::string DataMessage(std::string_view code, std::string_view user, std::string_view payload) {
  return "2CL^FT" + std::string(code) + "?" + std::string(user) + "|8" + std::string(payload) +
         "$$";
}

// Payload text shaped like the programs' nibble text: characters of a 16-character alphabet.
std::string NibblePayload(std::size_t length, unsigned variant) {
  std::string payload(length, ' ');
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>('A' + (i * 7 + variant) % 16);
  return payload;
}

class DataCentreTest : public ::testing::Test {
 protected:
  void SetUp() override { StartDataCentre(1); }

  void StartDataCentre(int probe_seconds) {
    std::string error;
    ASSERT_TRUE(process_.Start(DATACENTRE_EXE, {"--probe-seconds", std::to_string(probe_seconds)},
                               &error))
        << error;
  }

  void TearDown() override {
    if (process_.running()) {
      EXPECT_EQ(process_.Stop(), 0) << "the data centre did not end cleanly";
    }
    if (HasFailure() || std::getenv("DATACENTRE_TEST_SHOW_LOG")) {
      std::cerr << "data centre log:\n" << process_.log();
    }
  }

  std::unique_ptr<WebSocketTestClient> Gateway(std::string_view code, std::string_view user) {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->Connect(process_.port())) << client->error();
    EXPECT_TRUE(client->LoginAsGateway(code, user)) << client->error();
    return client;
  }

  std::unique_ptr<WebSocketTestClient> Receiver(std::string_view code, std::string_view user) {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->Connect(process_.port())) << client->error();
    EXPECT_TRUE(client->LoginAsReceiver(code, user)) << client->error();
    return client;
  }

  // A gateway's data message goes through and arrives unchanged: the relay still works.
  void ExpectRelayWorks(WebSocketTestClient& gateway, std::string_view gateway_user,
                        WebSocketTestClient& receiver, std::string_view code, unsigned variant) {
    const std::string message = DataMessage(code, gateway_user, NibblePayload(300, variant));
    ASSERT_TRUE(gateway.Send(message)) << gateway.error();
    EXPECT_EQ(receiver.ReadSkipping(kProbesAndPeers).value_or(receiver.error()), message);
  }

  // A client of hand-made frames, upgraded and logged in with `login` (its answer read).
  void UpgradeAndLogIn(RawConnection& client, std::string_view login) {
    ASSERT_TRUE(client.Connect(process_.port()));
    ASSERT_TRUE(client.SendBytes(ProgramsUpgradeRequest(process_.port())));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n"));
    ASSERT_TRUE(client.SendBytes(MaskedFrame(login)));
    ASSERT_TRUE(client.ReadFrame());
  }

  std::string Control(std::string_view line) {
    return ControlExchange(process_.control_port(), line);
  }

  DataCentreProcess process_;
};

TEST_F(DataCentreTest, TakesTheProgramsHandshakeAndAnswersInOneUnmaskedTextFrame) {
  RawConnection program;
  ASSERT_TRUE(program.Connect(process_.port()));
  ASSERT_TRUE(program.SendBytes(ProgramsUpgradeRequest(process_.port())));
  const auto reply = program.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 101")) << *reply;
  EXPECT_NE(reply->find("Sec-WebSocket-Protocol: chat\r\n"), std::string::npos) << *reply;

  ASSERT_TRUE(program.SendBytes(MaskedFrame("008CL^FT1001?gw~")));
  const auto answer = program.ReadFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first_byte, 0x81);  // FIN, text
  EXPECT_EQ(answer->payload, "DC|0FT1001?gw$");
}

TEST_F(DataCentreTest, EchoesTheSubprotocolChatOnlyWhenOffered) {
  struct Case {
    const char* offered;
    const char* chosen;
  } const kCases[] = {{"chat", "chat"}, {"superchat, chat", "chat"}, {"", ""}, {"mqtt", ""}};
  for (const auto& c : kCases) {
    WebSocketTestClient client;
    ASSERT_TRUE(client.Connect(process_.port(), "/test", c.offered)) << client.error();
    EXPECT_EQ(client.chosen_subprotocol(), c.chosen) << "offered: " << c.offered;
  }
}

TEST_F(DataCentreTest, RefusesOtherPathsAndPlainRequests) {
  WebSocketTestClient elsewhere;
  EXPECT_FALSE(elsewhere.Connect(process_.port(), "/other"));
  EXPECT_NE(elsewhere.error().find("404"), std::string::npos) << elsewhere.error();

  RawConnection browser;
  ASSERT_TRUE(browser.Connect(process_.port()));
  ASSERT_TRUE(browser.SendBytes("GET /test HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto reply = browser.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 426")) << *reply;
  EXPECT_TRUE(browser.WaitForEnd());
}

TEST_F(DataCentreTest, AnswersTheLoginsOfBothProgramsWithKindZero) {
  WebSocketTestClient gateway;
  ASSERT_TRUE(gateway.Connect(process_.port()));
  ASSERT_TRUE(gateway.Send("008CL^FT1001?gw~"));
  EXPECT_EQ(gateway.ReadSkipping(kProbesAndPeers).value_or(gateway.error()), "DC|0FT1001?gw$");

  WebSocketTestClient receiver;
  ASSERT_TRUE(receiver.Connect(process_.port()));
  ASSERT_TRUE(receiver.Send("009FT1001?rx~1001"));
  EXPECT_EQ(receiver.ReadSkipping(kProbesAndPeers).value_or(receiver.error()), "DC|0FT1001?rx$");
}

TEST_F(DataCentreTest, RefusesMalformedLoginsWithKindThreeAndCloses) {
  for (const char* login : {"hello", "008CL^FT1001?gw", "009FT1001?rx~1002", "192",
                            "2CL^FT1001?gw|8ABCD$$"}) {
    WebSocketTestClient client;
    ASSERT_TRUE(client.Connect(process_.port()));
    ASSERT_TRUE(client.Send(login));
    const auto answer = client.Read();
    ASSERT_TRUE(answer) << login << ": " << client.error();
    EXPECT_EQ(MessageKind(*answer), '3') << login << ": " << *answer;
    EXPECT_TRUE(answer->ends_with("$")) << *answer;
    EXPECT_TRUE(client.WaitForClose()) << login;
    EXPECT_TRUE(client.closed_by_peer()) << login << ": " << client.error();
  }
}

TEST_F(DataCentreTest, ProbesLoggedInClientsEveryPeriodAndCountsTheirHeartbeats) {
  WebSocketTestClient waiting;  // connected, not logged in yet
  ASSERT_TRUE(waiting.Connect(process_.port()));
  auto gateway = Gateway("1001", "gw");

  for (int probe = 0; probe < 2; ++probe) {
    const auto message = gateway->ReadSkipping("56");
    ASSERT_TRUE(message) << gateway->error();
    EXPECT_EQ(MessageKind(*message), '9') << *message;
    EXPECT_TRUE(message->starts_with("DC|9") && message->ends_with("$")) << *message;
    ASSERT_TRUE(gateway->Send("192"));
  }
  // Two probes went out meanwhile; none to the client without a login, or they would come first.
  ASSERT_TRUE(waiting.Send("009FT1001?rx~1001"));
  const auto first = waiting.Read();
  ASSERT_TRUE(first) << waiting.error();
  EXPECT_EQ(MessageKind(*first), '0') << *first;

  // The heartbeats arrive on the gateway's connection; ask until both are counted.
  std::string list;
  for (int attempt = 0; attempt < 100; ++attempt) {
    list = Control("list");
    if (list.find("heartbeats=2") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(list.find("gateway FT1001?gw "), std::string::npos) << list;
  EXPECT_NE(list.find("heartbeats=2"), std::string::npos) << list;
  EXPECT_NE(list.find("receiver FT1001?rx "), std::string::npos) << list;
}

TEST_F(DataCentreTest, ForwardsGatewayDataUnchangedToTheReceiversOfItsCodeOnly) {
  auto receiver_a = Receiver("1001", "rx-a");
  auto receiver_b = Receiver("1001", "rx-b");
  auto other_receiver = Receiver("2002", "rx");
  auto gateway = Gateway("1001", "gw");
  auto other_gateway = Gateway("2002", "gw");

  // Not data messages of this gateway: nothing of these is relayed.
  ASSERT_TRUE(gateway->Send("hello$"));
  ASSERT_TRUE(gateway->Send(DataMessage("2002", "gw", "AAAA")));  // another gateway's ident
  ASSERT_TRUE(gateway->Send("2CL^FT1001?gw|8unterminated"));
  ASSERT_TRUE(receiver_a->Send(DataMessage("1001", "rx-a", "BBBB")));  // receivers send no data

  const std::string message = DataMessage("1001", "gw", NibblePayload(2000, 1));
  ASSERT_TRUE(gateway->Send(message));
  EXPECT_EQ(receiver_a->ReadSkipping(kProbesAndPeers).value_or(receiver_a->error()), message);
  EXPECT_EQ(receiver_b->ReadSkipping(kProbesAndPeers).value_or(receiver_b->error()), message);

  // Fences: whatever reaches a client later comes after anything it would have got before.
  const std::string other_message = DataMessage("2002", "gw", NibblePayload(50, 2));
  ASSERT_TRUE(other_gateway->Send(other_message));
  EXPECT_EQ(other_receiver->ReadSkipping(kProbesAndPeers).value_or(other_receiver->error()),
            other_message);
  EXPECT_EQ(Control("write 1001 Srv~1,1"), "ok 1\n");
  EXPECT_EQ(gateway->ReadSkipping(kProbesAndPeers).value_or(gateway->error()), "DC|8Srv~1,1$");
  EXPECT_EQ(Control("write 2002 Srv~1,2"), "ok 1\n");
  EXPECT_EQ(other_gateway->ReadSkipping(kProbesAndPeers).value_or(other_gateway->error()),
            "DC|8Srv~1,2$");
  // The operator sees what each gateway delivered: its one data message, not what was refused.
  const std::string list = Control("list");
  EXPECT_NE(list.find("gateway FT1001?gw "), std::string::npos) << list;
  EXPECT_NE(list.find(" data=1\n"), std::string::npos) << list;
  EXPECT_EQ(list.find(" data=2"), std::string::npos) << list;  // the refused ones are not counted
}

TEST_F(DataCentreTest, ForwardsAMessageOfMoreThan70000BytesWholeInOneFrame) {
  auto gateway = Gateway("1001", "gw");
  RawConnection receiver;  // reads frames by hand, to see how the message is framed
  ASSERT_TRUE(receiver.Connect(process_.port()));
  ASSERT_TRUE(receiver.SendBytes(ProgramsUpgradeRequest(process_.port())));
  ASSERT_TRUE(receiver.ReadUntil("\r\n\r\n"));
  ASSERT_TRUE(receiver.SendBytes(MaskedFrame("009FT1001?rx~1001")));

  const std::string message = DataMessage("1001", "gw", NibblePayload(200001, 3));
  ASSERT_GT(message.size(), 70000u);
  ASSERT_TRUE(gateway->Send(message));
  for (;;) {
    const auto frame = receiver.ReadFrame();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->first_byte, 0x81) << "one final text frame per message";
    if (MessageKind(frame->payload) != '8') continue;
    EXPECT_EQ(frame->payload.size(), message.size());
    EXPECT_TRUE(frame->payload == message);
    break;
  }
}

TEST_F(DataCentreTest, AnnouncesPeersOnAndOffLineWithinTheirCode) {
  auto bystander = Receiver("2002", "rx2");
  auto receiver = Receiver("1001", "rx");
  auto gateway = std::make_unique<WebSocketTestClient>();
  ASSERT_TRUE(gateway->Connect(process_.port()));
  ASSERT_TRUE(gateway->Send("008CL^FT1001?gw~"));
  // The newcomer hears its answer first, then who is already on line under its code.
  EXPECT_EQ(gateway->ReadSkipping(kProbes).value_or(gateway->error()), "DC|0FT1001?gw$");
  EXPECT_EQ(gateway->ReadSkipping(kProbes).value_or(gateway->error()), "DC|6receiver:FT1001?rx$");
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|6gateway:FT1001?gw$");

  // A second connection of the same gateway is no news; its last one going away is.
  auto twin = Gateway("1001", "gw");
  twin->Disconnect();
  gateway->Disconnect();
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|5gateway:FT1001?gw$");

  // The bystander of another code heard nothing of this: its next notice is about its own code.
  auto neighbour = Gateway("2002", "gw2");
  EXPECT_EQ(bystander->ReadSkipping(kProbes).value_or(bystander->error()),
            "DC|6gateway:FT2002?gw2$");
}

TEST_F(DataCentreTest, ControlWriteReachesTheGatewaysOfThatCodeOnly) {
  auto gateway_a = Gateway("1001", "gw-a");
  auto gateway_b = Gateway("1001", "gw-b");
  auto other_gateway = Gateway("2002", "gw");
  auto receiver = Receiver("1001", "rx");

  EXPECT_EQ(Control("write 1001 OPC_Sim_1~2,55^1,7"), "ok 2\n");
  EXPECT_EQ(gateway_a->ReadSkipping(kProbesAndPeers).value_or(gateway_a->error()),
            "DC|8OPC_Sim_1~2,55^1,7$");
  EXPECT_EQ(gateway_b->ReadSkipping(kProbesAndPeers).value_or(gateway_b->error()),
            "DC|8OPC_Sim_1~2,55^1,7$");
  // Fences for the others: their next message is the one sent to them now.
  EXPECT_EQ(Control("write 2002 Line_Srv~1,0"), "ok 1\n");
  EXPECT_EQ(other_gateway->ReadSkipping(kProbesAndPeers).value_or(other_gateway->error()),
            "DC|8Line_Srv~1,0$");
  ExpectRelayWorks(*gateway_a, "gw-a", *receiver, "1001", 4);

  EXPECT_EQ(Control("write 3003 OPC_Sim_1~1,1"), "ok 0\n");
  EXPECT_TRUE(Control("write 1001 OPC_Sim_1~1,1$").starts_with("error")) << "a '$' inside";
  EXPECT_TRUE(Control("bogus").starts_with("error"));
  EXPECT_TRUE(ControlExchange(process_.control_port(), std::string(70000, 'x')).starts_with("error"));
}

TEST_F(DataCentreTest, DropsAConnectionWhoseUpgradeRequestDoesNotCompleteWithin30Seconds) {
  RawConnection slow;
  ASSERT_TRUE(slow.Connect(process_.port()));
  ASSERT_TRUE(slow.SendBytes("GET /test HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(slow.WaitForEnd(std::chrono::seconds(60)));
  EXPECT_TRUE(process_.WaitForLog("no upgrade request within 30 s")) << process_.log();
}

TEST_F(DataCentreTest, BadClientsDoNotDisturbTheOthers) {
  auto receiver = Receiver("1001", "rx");
  auto gateway = Gateway("1001", "gw");
  unsigned variant = 10;

  {  // not HTTP at all
    RawConnection bad;
    ASSERT_TRUE(bad.Connect(process_.port()));
    ASSERT_TRUE(bad.SendBytes(std::string("\x16\x03\x01\x00\xff garbage\r\n\r\n", 18)));
    EXPECT_TRUE(bad.WaitForEnd());
  }
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", variant++);

  // After a good handshake: an unmasked frame, a reserved opcode, a text frame that is not UTF-8,
  // a frame header that promises more than ever comes, and a client gone in the middle of a frame.
  const std::string kAfterHandshake[] = {
      std::string("\x81\x05hello", 7),
      MaskedFrame("x", 0x3),
      MaskedFrame("008CL^FT1001?\xff\xfe~"),
      MaskedFrame(std::string(1000, 'A')).substr(0, 40),
  };
  for (const auto& bytes : kAfterHandshake) {
    RawConnection bad;
    ASSERT_TRUE(bad.Connect(process_.port()));
    ASSERT_TRUE(bad.SendBytes(ProgramsUpgradeRequest(process_.port())));
    ASSERT_TRUE(bad.ReadUntil("\r\n\r\n"));
    ASSERT_TRUE(bad.SendBytes(bytes));
    if (bytes.size() == 40) {
      bad.Close();  // gone mid-frame
    } else {
      EXPECT_TRUE(bad.WaitForEnd());
    }
    ExpectRelayWorks(*gateway, "gw", *receiver, "1001", variant++);
  }

  {  // a logged-in gateway of the same code that vanishes in the middle of a data message
    RawConnection vanishing;
    ASSERT_NO_FATAL_FAILURE(UpgradeAndLogIn(vanishing, "008CL^FT1001?gw-2~"));
    const std::string frame = MaskedFrame(DataMessage("1001", "gw-2", NibblePayload(5000, 9)));
    ASSERT_TRUE(vanishing.SendBytes(frame.substr(0, frame.size() / 2)));
    vanishing.Close();
  }
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|6gateway:FT1001?gw-2$");
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|5gateway:FT1001?gw-2$");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", variant++);

  {  // a message over the 16 MiB limit ends only its sender's connection
    auto flooder = Gateway("1001", "big");
    flooder->Send(DataMessage("1001", "big", NibblePayload(17 * 1024 * 1024, 5)));
    EXPECT_TRUE(flooder->WaitForClose());
  }
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", variant++);

  EXPECT_TRUE(process_.running());
  const std::string log = process_.log();
  EXPECT_NE(log.find("message longer than"), std::string::npos) << log;
}

TEST_F(DataCentreTest, AnswersAPingBetweenMessagesAndAClientsCloseWithItsOwnCode) {
  auto receiver = Receiver("1001", "rx");
  RawConnection gateway;
  ASSERT_NO_FATAL_FAILURE(UpgradeAndLogIn(gateway, "008CL^FT1001?gw~"));
  // Reads the data centre's frames to the gateway up to the first of `first_byte`, skipping the
  // text frames (peer notices and probes) that come whenever their time comes.
  const auto next_control = [&gateway](unsigned char first_byte) -> std::string {
    for (;;) {
      const auto frame = gateway.ReadFrame();
      if (!frame) return "(nothing)";
      if (frame->first_byte == first_byte) return frame->payload;
      if (frame->first_byte != 0x81) return "(frame " + std::to_string(frame->first_byte) + ")";
    }
  };

  const std::string first = DataMessage("1001", "gw", NibblePayload(3000, 1));
  const std::string second = DataMessage("1001", "gw", NibblePayload(20, 2));
  ASSERT_TRUE(gateway.SendBytes(MaskedFrame(first) + MaskedFrame("are you there", 0x9) +
                                MaskedFrame(second)));
  EXPECT_EQ(next_control(0x8A), "are you there");
  EXPECT_EQ(receiver->ReadSkipping(kProbesAndPeers).value_or(receiver->error()), first);
  EXPECT_EQ(receiver->ReadSkipping(kProbesAndPeers).value_or(receiver->error()), second);

  ASSERT_TRUE(gateway.SendBytes(MaskedFrame("\x0b\xb8going", 0x8)));  // 3000
  EXPECT_EQ(next_control(0x88), "\x0b\xb8");
  EXPECT_TRUE(gateway.WaitForEnd());
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()), "DC|5gateway:FT1001?gw$");
}

TEST_F(DataCentreTest, DropsAReceiverThatStopsReadingWithoutHoldingUpTheOthers) {
  auto receiver = Receiver("1001", "rx");
  auto stalled = Receiver("1001", "stalled");  // never reads again
  auto gateway = Gateway("1001", "gw");
  // Enough to fill the stalled receiver's socket buffers and its bounded send queue.
  const std::size_t kMessageBytes = 4 * 1024 * 1024;
  bool stalled_dropped = false;
  for (unsigned i = 0; i < 30 && !stalled_dropped; ++i) {
    const std::string message = DataMessage("1001", "gw", NibblePayload(kMessageBytes, i));
    ASSERT_TRUE(gateway->Send(message)) << gateway->error();
    ASSERT_EQ(receiver->ReadSkipping(kProbesAndPeers).value_or(receiver->error()), message);
    stalled_dropped = process_.log().find("does not keep up") != std::string::npos;
  }
  EXPECT_TRUE(stalled_dropped) << process_.log();
  EXPECT_EQ(receiver->ReadSkipping(kProbes).value_or(receiver->error()),
            "DC|5receiver:FT1001?stalled$");
  ExpectRelayWorks(*gateway, "gw", *receiver, "1001", 99);
}

TEST_F(DataCentreTest, ABurstReachesAReceiverWholeInOrderOneFrameEachAndBeforeTheClose) {
  // The receiver reads frame by frame, as the programs do.
  RawConnection receiver;
  ASSERT_TRUE(receiver.Connect(process_.port()));
  ASSERT_TRUE(receiver.SendBytes(ProgramsUpgradeRequest(process_.port())));
  ASSERT_TRUE(receiver.ReadUntil("\r\n\r\n"));
  ASSERT_TRUE(receiver.SendBytes(MaskedFrame("009FT1001?rx~1001")));
  auto gateway = Gateway("1001", "gw");
  // Sizes of every header form, so that many frames share the data centre's socket writes.
  constexpr unsigned kMessages = 600;
  std::vector<std::string> sent;
  for (unsigned i = 0; i < kMessages; ++i) {
    const std::size_t size = i % 50 == 0 ? 70000 + i : 1 + (i * 997) % 3000;
    sent.push_back(DataMessage("1001", "gw", NibblePayload(size, i)));
    ASSERT_TRUE(gateway->Send(sent.back())) << gateway->error();
  }
  // Once the data centre has taken them all it is stopped: its close must come after every one.
  const std::string taken = "data=" + std::to_string(kMessages);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (Control("list").find(taken) == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Control("list");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process_.Terminate();

  std::size_t arrived = 0;
  for (;;) {
    const auto frame = receiver.ReadFrame();
    ASSERT_TRUE(frame) << "the connection ended after " << arrived << " messages without a close";
    if (frame->first_byte == 0x88) break;  // the close
    ASSERT_EQ(frame->first_byte, 0x81) << "not one whole text frame, after " << arrived;
    if (MessageKind(frame->payload) != '8') continue;  // login answer, peers, probes
    ASSERT_LT(arrived, sent.size());
    ASSERT_TRUE(frame->payload == sent[arrived]) << "message " << arrived << " changed or out of order";
    ++arrived;
  }
  EXPECT_EQ(arrived, sent.size());
  ASSERT_TRUE(receiver.SendBytes(MaskedFrame("", 0x8)));
}

TEST_F(DataCentreTest, EndsCleanlyOnSigtermClosingTheConnections) {
  auto gateway = Gateway("1001", "gw");
  auto receiver = Receiver("1001", "rx");
  process_.Terminate();
  for (auto* client : {gateway.get(), receiver.get()}) {
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(client->closed_by_peer()) << client->error();  // a closing handshake, not a reset
  }
  EXPECT_EQ(process_.Stop(), 0);
  const std::string log = process_.log();
  EXPECT_NE(log.find("data centre shutting down"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace datacentre::testing
