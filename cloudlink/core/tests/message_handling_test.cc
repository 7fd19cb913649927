/*
 * Drives message handling with complete message texts and checks the reactions, their order and
 * the resulting LinkState. The character behind the "|" selects the kind, and the same kind can
 * mean different things in the gateway and the receiver, so the large table runs each message
 * through both. Handler and recorder share one LinkState, so a reaction can change what the
 * handler leaves behind. Further tests cover the heartbeat, the data message, the peer list and
 * the parsing of write commands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/write_command.h"

namespace cloudlink {
namespace {

// The program's side: records every reaction in order.
class Reactions : public IMessageReactions {
 public:
  explicit Reactions(LinkState& state) : state_(state) {}
  void ShowStatus(const std::string& text) override { calls.push_back("status:" + text); }
  void ShowLoggedIn() override { calls.push_back("green"); }
  // Marking the state closed here is what leaves the gateway logged out after kind 3; the
  // handler's own calls are only recorded.
  void ServerClosed() override {
    calls.push_back("closed");
    state_.MarkClosed();
  }
  void ApplyWriteCommand(const std::string& body) override { calls.push_back("write:" + body); }
  void ApplyValueMessage(const std::string& body, const std::string& ident) override {
    calls.push_back("values:" + body + "@" + ident);
  }
  std::vector<std::string> calls;

 private:
  // Must be the same object the handler works on, and must outlive this recorder.
  LinkState& state_;
};

// One message with its expected outcome in each program. The order within the reaction lists
// counts, since they are compared as whole vectors.
struct KindCase {
  const char* message;
  bool loggedInBefore;
  std::vector<std::string> gateway;   // reactions in the gateway
  std::vector<std::string> receiver;  // reactions in the receiver
  bool gatewayLoggedIn;               // loggedIn afterwards
  bool receiverLoggedIn;
};

std::vector<std::string> HandleOne(Program program, const KindCase& c, LinkState& state) {
  // Set before handling because the login state affects parsing: without a "|" the body is the
  // whole trimmed text before login, but starts behind the kind afterwards.
  state.loggedIn = c.loggedInBefore;
  Reactions reactions(state);
  CMessageHandling handling(program, state, reactions);
  std::string text = c.message;
  // The "$$" ending marks a compressed message, a single "$" a plain one. "|8$$" therefore counts
  // as compressed with an empty payload, which is dropped.
  const bool compressed = text.size() >= 2 && text.ends_with("$$");
  handling.Handle(text, compressed);
  return reactions.calls;
}

// "green" stands for the login being shown, and it goes together with loggedIn being true
// afterwards. Kinds 5 and 6 do not log in by themselves: "|6FT9?alice$" only reports a peer, while
// "|6nobody$" gives "green" because the link was logged in already. Kind 3 closes the link in the
// gateway but is a mere status text in the receiver, and kind 8 is a write command in one and a
// set of values in the other.
TEST(MessageHandling, EveryKindInBothPrograms) {
  const std::string welcome = std::string("status:") + kWelcomeText;
  const std::string unknown = std::string("status:") + kStatusUnknown;
  const KindCase cases[] = {
      {"|0hello$", false, {"green", welcome}, {"green", welcome}, true, true},
      {"|1$", false, {"green", welcome}, {"green", welcome}, true, true},
      {"xx|2any$", false, {"green", welcome}, {"green", welcome}, true, true},
      {"|3bye$", true, {"closed", "status:云OPC系统未工作"}, {"green", "status:s3回复:bye"}, false, true},
      {"|4beat$", false, {"green", "status:heart:beat"}, {"green", "status:heart:beat"}, true, true},
      {"|5FT9?alice$", false, {"status:alice:off line"}, {"status:alice:off line"}, false, false},
      {"|6FT9?alice$", false, {"status:alice:on line"}, {"status:alice:on line"}, false, false},
      {"|6nobody$", true, {"green", "status:nobody:on line"}, {"green", "status:nobody:on line"}, true, true},
      {"|8OPC_Sim_1~1,5$", true, {"write:OPC_Sim_1~1,5", "green"}, {"values:OPC_Sim_1~1,5@", "green"}, true, true},
      {"|9ping$", false, {"green", "status:通知9:ping"}, {"green", "status:通知9:ping"}, true, true},
      {"|7x$", false, {unknown}, {unknown}, false, false},
      {"|Zx$", false, {unknown}, {unknown}, false, false},
      // "41" changes no status, whatever the kind.
      {"|041$", false, {"green"}, {"green"}, true, true},
      {"|441$", false, {"green"}, {"green"}, true, true},
      // Without "|": kind is the second character; before login the body is the whole trimmed text.
      {" \t x9abc$\r\n", false, {"green", "status:通知9:x9abc"}, {"green", "status:通知9:x9abc"}, true, true},
      {"x4abc$", true, {"green", "status:heart:abc"}, {"green", "status:heart:abc"}, true, true},
      {"q7$", false, {unknown}, {unknown}, false, false},
      // Too short to have a kind: dropped with a status text, nothing else happens.
      {"9", false, {unknown}, {unknown}, false, false},
      {"  $ ", true, {unknown}, {unknown}, true, true},
      {"abc|", true, {unknown}, {unknown}, true, true},
      // A compressed payload that does not inflate: dropped.
      {"2CL^FT1?u|8ABCD$$", true, {unknown}, {unknown}, true, true},
      {"|8$$", true, {unknown}, {unknown}, true, true},
  };
  for (const KindCase& c : cases) {
    // Each program gets a fresh state, so a login or close caused by the first run cannot reach
    // the second.
    LinkState gatewayState;
    EXPECT_EQ(HandleOne(Program::kGateway, c, gatewayState), c.gateway) << c.message << " (gateway)";
    EXPECT_EQ(gatewayState.loggedIn, c.gatewayLoggedIn) << c.message << " (gateway)";
    LinkState receiverState;
    EXPECT_EQ(HandleOne(Program::kReceiver, c, receiverState), c.receiver) << c.message << " (receiver)";
    EXPECT_EQ(receiverState.loggedIn, c.receiverLoggedIn) << c.message << " (receiver)";
  }
}

TEST(MessageHandling, ProbeArmsTheHeartbeatAndSupervision) {
  LinkState state;
  // Any value other than kKeepAliveStart would do; it makes the restart of the countdown visible.
  state.keepAliveCountdown = 2;
  Reactions reactions(state);
  CMessageHandling handling(Program::kGateway, state, reactions);
  handling.Handle("|9$", false);
  EXPECT_TRUE(state.replyPending);
  EXPECT_EQ(state.replyText, "192");
  EXPECT_TRUE(state.supervisionActive);
  EXPECT_EQ(state.keepAliveCountdown, kKeepAliveStart);
  EXPECT_EQ(HeartbeatStep(state), std::optional<std::string>("192"));
  // The first step took the pending reply, so a second one has nothing to send until another probe
  // arrives.
  EXPECT_EQ(HeartbeatStep(state), std::nullopt);  // one reply per probe
}

TEST(MessageHandling, ReceiverGetsTheDataMessageDecompressedWithItsSenderIdent) {
  const std::string body = "OPC.Sim.1~1,12.34567,192^2,u,0|Line.Srv~^";
  const auto message = BuildDataMessage(BuildSenderIdent("F7", "gw1"), body);
  ASSERT_TRUE(message);
  LinkState state;
  state.loggedIn = true;
  state.keepAliveCountdown = 3;
  Reactions reactions(state);
  CMessageHandling handling(Program::kReceiver, state, reactions);
  // The data centre may put anything in front of the ident.
  handling.Handle("relay:" + *message, true);
  // The ident handed on starts at "CL^": both "relay:" and the leading "2" are gone. The values
  // are applied before the login is shown.
  EXPECT_EQ(reactions.calls, (std::vector<std::string>{"values:" + body + "@CL^FTF7?gw1", "green"}));
  EXPECT_EQ(state.keepAliveCountdown, kKeepAliveStart);
}

TEST(MessageHandling, PeerListKeepsOneEntryPerAnnouncement) {
  LinkState state;
  Reactions reactions(state);
  CMessageHandling handling(Program::kReceiver, state, reactions);
  handling.Handle("|6FT1?alice$", false);
  handling.Handle("|6FT1?alice$", false);  // same text again: unchanged, pane 1 emptied
  handling.Handle("|6FT2?alice$", false);  // same name, other announcement: a second entry
  handling.Handle("|6bob$", false);
  // Entries are told apart by the full announcement, not by the name, which is the part behind the
  // '?'. The three left are "FT1?alice", "FT2?alice" and "bob", whose name and announcement are
  // the same for lack of a '?'.
  ASSERT_EQ(handling.peers().peers().size(), 3u);
  EXPECT_EQ(handling.peers().peers()[0].name, "alice");
  EXPECT_EQ(handling.peers().peers()[2].name, "bob");
  EXPECT_EQ(handling.peers().peers()[2].announcement, "bob");
  handling.Handle("|5FT1?alice$", false);
  ASSERT_EQ(handling.peers().peers().size(), 2u);
  // Going off line removes just the matching announcement, so the other alice moves up to the
  // front.
  EXPECT_EQ(handling.peers().peers()[0].announcement, "FT2?alice");
  EXPECT_EQ(reactions.calls, (std::vector<std::string>{"status:alice:on line", "status:", "status:alice:on line",
                                                       "status:bob:on line", "status:alice:off line"}));
}

TEST(WriteCommand, ParsesServerNameAndRecordsInOrder) {
  struct Case {
    const char* body;
    const char* server;
    std::vector<std::pair<int, std::string>> records;
  } cases[] = {
      {"OPC_Sim_1~2,55^1,7", "OPC.Sim.1", {{2, "55"}, {1, "7"}}},
      {"Srv~3,hello world^4,", "Srv", {{3, "hello world"}, {4, ""}}},
      {"Srv~ 12abc,1.5^-2,x^novalue^9,a,b", "Srv", {{12, "1.5"}, {-2, "x"}, {9, "a,b"}}},
      {"Srv~99999999999999,1", "Srv", {{2147483647, "1"}}},
      {"Srv~", "Srv", {}},
      {"OnlyName", "OnlyName", {}},
      {"", "", {}},
  };
  // Underscores in the server name turn back into dots. The number is read leniently, so " 12abc"
  // gives 12, and one too large is held at 2147483647. A record is split at its first comma, so
  // "9,a,b" keeps "a,b" as its value, and "novalue" without a comma is skipped.
  for (const Case& c : cases) {
    const WriteCommand command = ParseWriteCommand(c.body);
    EXPECT_EQ(command.serverName, c.server) << c.body;
    std::vector<std::pair<int, std::string>> records;
    for (const WriteRecord& r : command.records) records.emplace_back(r.itemNumber, r.valueText);
    EXPECT_EQ(records, c.records) << c.body;
  }
}

}  // namespace
}  // namespace cloudlink
