/*
 * Pins the text the gateway uploads and the link bookkeeping that surrounds it. A fake project is
 * walked server by server into a body, which is then compressed, nibble-encoded and wrapped
 * between the sender's ident and the end mark. The expected strings are written out in full,
 * because the receiving side splits them at the same separators. The last tests step a LinkState
 * by hand, one tick per call, so no timer is involved.
 */
#include <gtest/gtest.h>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tests/fake_project.h"
#include "cloudlink/core/zlib_codec.h"

namespace cloudlink {
namespace {

using testing::AddGroup;
using testing::FakeProject;

TEST(DataBody, ExampleOfTwoConnectionsByteForByte) {
  FakeProject project;
  auto& sim = project.AddServer("OPC.Sim.1", true);
  AddGroup(sim).items = {{"Ch1.Dev1.Temp", "12.3456789", 192}, {"Counter", "17", 0}};
  project.AddServer("Line.Srv", false);
  // The value is cut, not rounded, or it would end in 12.34568. Quality 0 replaces the value 17
  // with "u", and the server that is not alive contributes "~^" without items.
  EXPECT_EQ(BuildDataBody(project), "OPC.Sim.1~1,12.34567,192^2,u,0|Line.Srv~^");
}

TEST(DataBody, NumbersItemsAcrossGroupsAndSkipsEmptyItemIds) {
  FakeProject project;
  // The reference points into the project's vector, so all groups are added before the next
  // AddServer can move the servers.
  auto& srv = project.AddServer("A", true);
  AddGroup(srv).items = {{"a", "1", 192}, {"", "ignored", 192}};
  AddGroup(srv);
  AddGroup(srv).items = {{"b", "2", 192}, {"c", "x", 24}};
  project.AddServer("Empty", true);
  project.AddServer("Dead", false);
  // Numbering runs on through the groups, and the item with the empty id uses up no number, so "b"
  // is 2 and "c" is 3. A live server without items ends in "~", a dead one in "~^".
  EXPECT_EQ(BuildDataBody(project), "A~1,1,192^2,2,192^3,u,24|Empty~|Dead~^");
}

TEST(DataBody, NoConnectionsGiveAnEmptyBody) {
  EXPECT_EQ(BuildDataBody(FakeProject{}), "");
}

TEST(DataBody, ValueTextCutAfterFiveDecimals) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"3.14159265", "3.14159"}, {"0.000012345", "0.00001"}, {"1.5", "1.5"},      {"123456", "123456"},
      {"2.12345", "2.12345"},    {"1.2.345678", "1.2.34567"}, {"", ""},           {"abc.defghij", "abc.defgh"},
      {"a,b^c|d~e", "a_b_c_d_e"},
  };
  // The five decimals count from the last dot, so "1.2.345678" becomes "1.2.34567". The characters
  // that divide a body are replaced by '_' so that a value cannot split its own record.
  for (const Case& c : cases) EXPECT_EQ(UploadValueText(c.in), c.out) << c.in;
}

TEST(DataMessage, LoginsAndDataMessageHaveTheExpectedForm) {
  EXPECT_EQ(BuildGatewayLogin("F01", "gw"), "008CL^FTF01?gw~");
  EXPECT_EQ(BuildReceiverLogin("C9", "rx"), "009FTC9?rx~C9");
  const auto message = BuildDataMessage(BuildSenderIdent("F01", "gw"), "A~1,2,192");
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->starts_with("2CL^FTF01?gw|8"));
  ASSERT_TRUE(message->ends_with("$$"));
  // The prefix "2CL^FTF01?gw|8" is 14 characters and the end mark 2, hence the 16 taken off the
  // size.
  const std::string payload = message->substr(14, message->size() - 16);
  for (char c : payload) EXPECT_TRUE(c >= 'A' && c <= 'p' && c != '$' && c != '|') << c;
  const DecompressResult body = DecompressText(NibbleDecode(payload, kWireBasePair));
  ASSERT_TRUE(body.ok);
  EXPECT_EQ(body.text, "A~1,2,192");
}

TEST(LinkState, ThreeSupervisionTicksWithoutProbeDropTheLink) {
  LinkState state;
  EXPECT_FALSE(SupervisionStep(state));  // not supervised before the first probe
  EXPECT_EQ(state.keepAliveCountdown, kKeepAliveStart);
  state.supervisionActive = state.loggedIn = state.handshakeDone = true;
  state.connectionState = 1;
  // A paused tick must not count, otherwise the drop would come at the second of the three ticks
  // below instead of the third.
  EXPECT_FALSE(SupervisionStep(state, false));  // gateway without a live OPC server: paused
  EXPECT_FALSE(SupervisionStep(state));
  EXPECT_FALSE(SupervisionStep(state));
  EXPECT_TRUE(SupervisionStep(state));
  EXPECT_FALSE(state.loggedIn);
  EXPECT_FALSE(state.handshakeDone);
  EXPECT_EQ(state.connectionState, 0);
  state.reconnectWanted = true;
  EXPECT_TRUE(ReconnectDue(state));
}

TEST(LinkState, HeartbeatOnlyWhenLoggedInAndUplinkActive) {
  LinkState state;
  state.replyPending = true;
  state.replyText = "192";
  EXPECT_EQ(HeartbeatStep(state), std::nullopt);
  state.loggedIn = true;
  // A step that may not send keeps the reply pending, which is why the next call can still return
  // "192".
  EXPECT_EQ(HeartbeatStep(state, false), std::nullopt);
  EXPECT_EQ(HeartbeatStep(state), std::optional<std::string>("192"));
  EXPECT_FALSE(state.replyPending);
}

}  // namespace
}  // namespace cloudlink
