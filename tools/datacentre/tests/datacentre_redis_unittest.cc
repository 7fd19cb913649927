// Several data centres behind one address, sharing their routing through a Redis server of the
// test's own: gateways and receivers of one code meet across instances, clients of a dead instance
// move to another, and a Redis restart costs only what was in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/datacentre/tests/datacentre_process.h"
#include "tools/datacentre/tests/raw_connection.h"
#include "tools/datacentre/tests/redis_server.h"
#include "tools/datacentre/tests/websocket_test_client.h"

namespace datacentre::testing {
namespace {

constexpr std::string_view kProbes = "9";

std::string DataMessage(std::string_view code, std::string_view user, int number) {
  return "2CL^FT" + std::string(code) + "?" + std::string(user) + "|8ABCDEF" +
         std::to_string(number) + "$$";
}

class SharedDataCentreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(redis_.Start(&error)) << error;
    for (auto* instance : {&first_, &second_}) {
      ASSERT_TRUE(instance->Start(DATACENTRE_EXE, {"--redis", redis_.address()}, &error)) << error;
      ASSERT_TRUE(instance->WaitForLog("redis: connected")) << instance->log();
    }
  }

  void TearDown() override {
    for (auto* instance : {&first_, &second_}) {
      if (instance->running()) EXPECT_EQ(instance->Stop(), 0) << "an instance did not end cleanly";
    }
    if (HasFailure() || std::getenv("DATACENTRE_TEST_SHOW_LOG")) {
      std::cerr << "first instance:\n" << first_.log() << "second instance:\n" << second_.log();
    }
  }

  static std::unique_ptr<WebSocketTestClient> Client(const DataCentreProcess& instance,
                                                     bool gateway, std::string_view code,
                                                     std::string_view user) {
    auto client = std::make_unique<WebSocketTestClient>();
    EXPECT_TRUE(client->Connect(instance.port())) << client->error();
    EXPECT_TRUE(gateway ? client->LoginAsGateway(code, user) : client->LoginAsReceiver(code, user))
        << client->error();
    return client;
  }

  // The programs' reconnect: the next address of their list, here the other instance.
  static std::unique_ptr<WebSocketTestClient> Reconnect(
      const std::vector<const DataCentreProcess*>& addresses, bool gateway, std::string_view code,
      std::string_view user) {
    for (const auto* instance : addresses) {
      if (!instance->running()) continue;
      return Client(*instance, gateway, code, user);
    }
    ADD_FAILURE() << "no instance left to connect to";
    return nullptr;
  }

  std::string Next(WebSocketTestClient& client, std::string_view skipped = kProbes) {
    return client.ReadSkipping(skipped).value_or("(nothing: " + client.error() + ")");
  }

  RedisServer redis_;
  DataCentreProcess first_;
  DataCentreProcess second_;
};

TEST_F(SharedDataCentreTest, GatewayAndReceiverOfOneCodeMeetAcrossInstances) {
  auto gateway = Client(first_, true, "1001", "gw");
  auto receiver = Client(second_, false, "1001", "rx");
  auto stranger = Client(second_, false, "2002", "rx");
  auto other_gateway = Client(first_, true, "2002", "gw");
  // Each hears of the other through the other instance: then both codes' routes are shared.
  EXPECT_EQ(Next(*receiver), "DC|6gateway:FT1001?gw$");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?rx$");
  EXPECT_EQ(Next(*stranger), "DC|6gateway:FT2002?gw$");
  EXPECT_EQ(Next(*other_gateway), "DC|6receiver:FT2002?rx$");

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gateway->Send(DataMessage("1001", "gw", i))) << gateway->error();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(*receiver), DataMessage("1001", "gw", i));

  // The operator's write on either instance reaches the gateway; "ok" counts those of its own.
  EXPECT_EQ(ControlExchange(second_.control_port(), "write 1001 OPC_Sim_1~2,55"), "ok 0\n");
  EXPECT_EQ(Next(*gateway), "DC|8OPC_Sim_1~2,55$");
  EXPECT_EQ(ControlExchange(first_.control_port(), "write 1001 OPC_Sim_1~3,7"), "ok 1\n");
  EXPECT_EQ(Next(*gateway), "DC|8OPC_Sim_1~3,7$");

  // The other code's receiver got nothing of 1001: its next message is its own gateway's.
  ASSERT_TRUE(other_gateway->Send(DataMessage("2002", "gw", 9))) << other_gateway->error();
  EXPECT_EQ(Next(*stranger), DataMessage("2002", "gw", 9));

  gateway->Disconnect();
  EXPECT_EQ(Next(*receiver), "DC|5gateway:FT1001?gw$");
}

TEST_F(SharedDataCentreTest, NewcomersHearOfPeersAtOtherInstancesAndOnlyOnce) {
  auto gateway = Client(first_, true, "1001", "gw");
  auto receiver = Client(second_, false, "1001", "rx");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?rx$");
  // A second connection of the same receiver, at the other instance: nobody hears of it again,
  // and the newcomer is told of the gateway at once.
  auto twin = Client(first_, false, "1001", "rx");
  EXPECT_EQ(Next(*twin), "DC|6gateway:FT1001?gw$");
  auto late = Client(second_, false, "1001", "late");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?late$");
  receiver->Disconnect();  // the twin stays: still on line
  late->Disconnect();
  EXPECT_EQ(Next(*gateway), "DC|5receiver:FT1001?late$");
  twin->Disconnect();
  EXPECT_EQ(Next(*gateway), "DC|5receiver:FT1001?rx$");
}

TEST_F(SharedDataCentreTest, ClientsOfAKilledInstanceMoveToTheOtherAndDataFlowsAgain) {
  auto stays_away = Client(first_, false, "1001", "gone");
  auto gateway = Client(first_, true, "1001", "gw");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?gone$");
  auto receiver = Client(second_, false, "1001", "rx");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?rx$");
  // The receiver hears of both at the first instance (in either order).
  std::vector<std::string> heard = {Next(*receiver), Next(*receiver)};
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"DC|6gateway:FT1001?gw$", "DC|6receiver:FT1001?gone$"}));

  first_.Kill();
  EXPECT_TRUE(gateway->WaitForClose());
  gateway = Reconnect({&first_, &second_}, true, "1001", "gw");
  ASSERT_TRUE(gateway);
  ASSERT_TRUE(gateway->Send(DataMessage("1001", "gw", 1))) << gateway->error();
  // The gateway never went off line for its peers; the receiver that stayed away did, once the
  // dead instance's silence was long enough.
  EXPECT_EQ(Next(*receiver), DataMessage("1001", "gw", 1));
  EXPECT_EQ(Next(*receiver), "DC|5receiver:FT1001?gone$");
  EXPECT_TRUE(second_.WaitForLog(" gone")) << second_.log();
}

TEST_F(SharedDataCentreTest, RedisRestartLosesOnlyWhatWasInFlightAndTheInstancesSubscribeAgain) {
  auto gateway = Client(first_, true, "1001", "gw");
  auto receiver = Client(second_, false, "1001", "rx");
  EXPECT_EQ(Next(*receiver), "DC|6gateway:FT1001?gw$");
  ASSERT_TRUE(gateway->Send(DataMessage("1001", "gw", 0))) << gateway->error();
  EXPECT_EQ(Next(*receiver), DataMessage("1001", "gw", 0));

  redis_.Stop();
  for (auto* instance : {&first_, &second_}) {
    EXPECT_TRUE(instance->WaitForLog("redis: connection lost")) << instance->log();
  }
  std::string error;
  ASSERT_TRUE(redis_.Start(&error)) << error;
  for (auto* instance : {&first_, &second_}) {
    EXPECT_TRUE(instance->WaitForLog("redis: connected", 2)) << instance->log();
    EXPECT_TRUE(instance->WaitForLog("shared: code 1001 subscribed", 2)) << instance->log();
  }
  // Nobody went off line meanwhile, so nobody is told so; everything sent now arrives.
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(gateway->Send(DataMessage("1001", "gw", i))) << gateway->error();
  }
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(Next(*receiver), DataMessage("1001", "gw", i));
  // Peer notices work across the instances again.
  auto late = Client(first_, false, "1001", "late");
  EXPECT_EQ(Next(*late), "DC|6gateway:FT1001?gw$");
  late->Disconnect();
  EXPECT_EQ(Next(*receiver), "DC|6receiver:FT1001?late$");
  EXPECT_EQ(Next(*receiver), "DC|5receiver:FT1001?late$");
}

TEST_F(SharedDataCentreTest, AnInstanceStoppedWithSigtermTellsTheOthersAtOnce) {
  auto gateway = Client(first_, true, "1001", "gw");
  auto receiver = Client(second_, false, "1001", "rx");
  EXPECT_EQ(Next(*receiver), "DC|6gateway:FT1001?gw$");
  first_.Terminate();
  EXPECT_TRUE(gateway->WaitForClose());
  EXPECT_TRUE(gateway->closed_by_peer()) << gateway->error();
  EXPECT_EQ(first_.Stop(), 0);
  EXPECT_EQ(Next(*receiver), "DC|5gateway:FT1001?gw$");
}

TEST_F(SharedDataCentreTest, PeersHearOfAClientThatLeftWhileRedisWasAway) {
  auto gateway = Client(first_, true, "1001", "gw");
  auto receiver = Client(second_, false, "1001", "rx");
  EXPECT_EQ(Next(*gateway), "DC|6receiver:FT1001?rx$");
  redis_.Stop();
  EXPECT_TRUE(second_.WaitForLog("redis: connection lost")) << second_.log();
  receiver->Disconnect();  // the second instance has nobody of 1001 left; nobody hears of it now
  EXPECT_TRUE(second_.WaitForLog("drop ")) << second_.log();
  std::string error;
  ASSERT_TRUE(redis_.Start(&error)) << error;
  EXPECT_EQ(Next(*gateway), "DC|5receiver:FT1001?rx$");
}

}  // namespace
}  // namespace datacentre::testing
