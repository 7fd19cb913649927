/*
 * Pins down the text formats of the relay: logins, gateway data messages, the data centre's own
 * messages, operator lines, and the messages shared between instances. The tests call the parsing
 * and building functions directly on literal strings, without sockets or a running server.
 * Accepted input is checked field by field, while refused input comes in tables where one entry
 * stands for one way to be wrong. Where a function reports errors, a refusal must also give a
 * reason.
 */
#include "tools/datacentre/relay_messages.h"

#include <gtest/gtest.h>

namespace datacentre {
namespace {

// The gateway's text names code and user once, as in "1001?station7~". The receiver's repeats the
// code after the "~", and both copies must agree.
TEST(ParseLoginTest, TakesBothProgramsLogins) {
  std::string error;
  const auto gateway = ParseLogin("008CL^FT1001?station7~", &error);
  // ASSERT ends the test here on a refusal, so the empty optional is not dereferenced below.
  ASSERT_TRUE(gateway) << error;
  EXPECT_EQ(gateway->role, PeerRole::kGateway);
  EXPECT_EQ(gateway->code, "1001");
  EXPECT_EQ(gateway->user, "station7");

  // The receiver may send codes longer than the gateway's nine characters, and non-ASCII names.
  const auto receiver = ParseLogin("009FT0123456789AB?\xE5\x8E\x82~0123456789AB", &error);
  ASSERT_TRUE(receiver) << error;
  EXPECT_EQ(receiver->role, PeerRole::kReceiver);
  // Twelve characters come back uncut, and the user name is compared as its raw UTF-8 bytes.
  EXPECT_EQ(receiver->code, "0123456789AB");
  EXPECT_EQ(receiver->user, "\xE5\x8E\x82");
}

TEST(ParseLoginTest, RefusesWhatIsNotALogin) {
  const char* const kCases[] = {
      "",
      "192",
      "008CL^FT1001?gw",          // no closing "~"
      "008CL^FT1001gw~",          // no "?"
      "008CL^FT?gw~",             // empty code
      "008CL^FT1001?~",           // empty user
      "008CL^FT10|01?gw~",        // separator inside the code
      "008CL^FT1001?g$w~",        // "$" would end a message early
      "008CL^FT1001?g\x01w~",     // control character
      "009FT1001?rx",             // receiver without "~"
      "009FT1001?rx~1002",        // two different codes
      "009FT1001?rx~",            // second code missing
      "009FT1001?r~x~1001",       // "~" inside the user name
      "2CL^FT1001?gw|8ABC$$",     // a data message before the login
  };
  for (const char* text : kCases) {
    // A fresh string for each case, so a reason left by the previous one cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(ParseLogin(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  std::string error;
  // One byte above the limit, in an otherwise well-formed login, so only the length can cause the
  // refusal.
  EXPECT_FALSE(ParseLogin("008CL^FT" + std::string(kMaxLoginFieldBytes + 1, 'c') + "?gw~", &error));
}

// For the login 1001/gw a message has to open with "2CL^FT1001?gw|8", carry something after it and
// end in "$". Changing the code, the user or the kind digit each leads to a refusal.
TEST(GatewayDataMessageTest, OnlyTheGatewaysOwnDataMessagesAreRelayed) {
  const Login gateway{PeerRole::kGateway, "1001", "gw"};
  EXPECT_TRUE(IsGatewayDataMessage("2CL^FT1001?gw|8ABCD$$", gateway));
  // One "$" is enough as an end mark; the case before ends in two.
  EXPECT_TRUE(IsGatewayDataMessage("2CL^FT1001?gw|8plain$", gateway));
  EXPECT_FALSE(IsGatewayDataMessage("2CL^FT1001?gw|8ABCD", gateway));     // no end mark
  EXPECT_FALSE(IsGatewayDataMessage("2CL^FT1001?gw|8", gateway));         // nothing after kind
  EXPECT_FALSE(IsGatewayDataMessage("2CL^FT1002?gw|8ABCD$$", gateway));   // another code
  EXPECT_FALSE(IsGatewayDataMessage("2CL^FT1001?other|8ABCD$$", gateway));
  EXPECT_FALSE(IsGatewayDataMessage("2CL^FT1001?gw|9ABCD$$", gateway));   // another kind
  EXPECT_FALSE(IsGatewayDataMessage("192", gateway));
}

// Whole strings are compared, since the digit after "DC|" is what tells the kinds apart: 0 for an
// accepted login, 6 and 5 for a peer coming and going, 8 for a write, 9 for a probe.
TEST(DataCentreMessagesTest, EndWithTheEndMarkAndCarryTheKindAfterTheBar) {
  const Login receiver{PeerRole::kReceiver, "1001", "rx"};
  EXPECT_EQ(LoginAcceptedMessage(receiver), "DC|0FT1001?rx$");
  EXPECT_EQ(PeerOnlineMessage(PeerAnnouncement(receiver)), "DC|6receiver:FT1001?rx$");
  EXPECT_EQ(PeerOfflineMessage(PeerAnnouncement(receiver)), "DC|5receiver:FT1001?rx$");
  EXPECT_EQ(WriteCommandMessage("OPC_Sim_1~2,55^1,7"), "DC|8OPC_Sim_1~2,55^1,7$");
  EXPECT_EQ(KeepAliveProbeMessage("t"), "DC|9t$");
  // The identity has no "$", unlike the complete messages above.
  EXPECT_EQ(SenderIdent({PeerRole::kGateway, "1001", "gw"}), "CL^FT1001?gw");
}

TEST(ParseControlLineTest, TakesWriteListAndHelp) {
  // The "\r" of a line ended with CR LF must not get into the body.
  auto write = ParseControlLine("write 1001 OPC_Sim_1~2,55^1,7\r");
  ASSERT_EQ(write.kind, ControlCommand::Kind::kWrite) << write.error;
  EXPECT_EQ(write.code, "1001");
  EXPECT_EQ(write.body, "OPC_Sim_1~2,55^1,7");
  // Values may hold spaces and non-ASCII text.
  write = ParseControlLine("write 1001 Line_Srv~1,\xE5\xBC\x80 \xE5\x85\xB3");
  ASSERT_EQ(write.kind, ControlCommand::Kind::kWrite) << write.error;
  // Only the spaces around the code separate fields; the one inside the value stays in the body.
  EXPECT_EQ(write.body, "Line_Srv~1,\xE5\xBC\x80 \xE5\x85\xB3");
  EXPECT_EQ(ParseControlLine("list").kind, ControlCommand::Kind::kList);
  EXPECT_EQ(ParseControlLine("help").kind, ControlCommand::Kind::kHelp);
}

// The cases range from a missing or unknown command word, through missing arguments, to faults in
// the code and in the body. "list all" shows that a command without arguments refuses extra words.
TEST(ParseControlLineTest, RefusesBadLinesWithAReason) {
  const char* const kCases[] = {
      "",
      "frobnicate",
      "list all",
      "write",
      "write 1001",
      "write 1001 ",
      "write  OPC_Sim_1~1,2",         // empty code
      "write 10?01 OPC_Sim_1~1,2",    // separator in the code
      "write 1001 OPC_Sim_1~1,2$",    // "$" would end the message early or mark it compressed
      "write 1001 OPC_Sim_1~1,2\x07",
      "write 1001 OPC_Sim_1~1,\xFF",  // not UTF-8
      "write 1001 OPC_Sim_1",         // no "~" after the server name
      "write 1001 ~1,2",              // no server name
  };
  for (const char* line : kCases) {
    const auto command = ParseControlLine(line);
    EXPECT_EQ(command.kind, ControlCommand::Kind::kInvalid) << line;
    EXPECT_FALSE(command.error.empty()) << line;
  }
}

// Covers the limits of UTF-8 as well as plain damage; U+10FFFF, the last code point, is written F4
// 8F BF BF and must pass.
TEST(Utf8Test, RejectsMalformedSequences) {
  EXPECT_TRUE(IsValidUtf8("plain \xE4\xB8\xAD \xF0\x9F\x98\x80"));
  // Eight ASCII bytes are taken at a time: a fault just after them is still found.
  EXPECT_TRUE(IsValidUtf8("12345678\xE8\xBD\xA6 \xF4\x8F\xBF\xBF"));
  // In order: a lone continuation byte, a cut sequence, two overlong forms of "/", a surrogate, a
  // value above U+10FFFF and a five-byte form. Then come a cut and a broken sequence after eight
  // ASCII bytes, and an overlong four-byte form.
  const char* const kBad[] = {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                              "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "12345678\xE8\xBD",
                              "12345678\xE8\x41\xB4", "\xF0\x80\x80\x80"};
  for (const char* text : kBad) EXPECT_FALSE(IsValidUtf8(text)) << testing::PrintToString(text);
}

// The first space ends the instance, the next character is the kind, and the rest is the body,
// which may be empty or hold spaces and line breaks. "i W a b" thus gives "i", 'W' and " a b".
TEST(SharedMessageTest, SplitsInstanceKindAndBodyAndRebuildsTheText) {
  struct Case {
    const char* text;
    bool parses;
    const char* instance;
    char kind;
    const char* body;
  } const kCases[] = {
      {"4242-0a1b D2CL^FT1001?gw|8AB$$", true, "4242-0a1b", 'D', "2CL^FT1001?gw|8AB$$"},
      {"i S", true, "i", 'S', ""},
      {"i Sgateway:FT1?g\nreceiver:FT1?r", true, "i", 'S', "gateway:FT1?g\nreceiver:FT1?r"},
      {"i W a b", true, "i", 'W', " a b"},
      {"", false, "", 0, ""},
      {"nokind", false, "", 0, ""},
      {"i ", false, "", 0, ""},
      {" D", false, "", 0, ""},
  };
  for (const auto& c : kCases) {
    const auto message = ParseSharedMessage(c.text);
    ASSERT_EQ(message.has_value(), c.parses) << c.text;
    // For refused texts the remaining columns are only fillers and are not compared.
    if (!message) continue;
    EXPECT_EQ(message->instance, c.instance) << c.text;
    EXPECT_EQ(message->kind, c.kind) << c.text;
    EXPECT_EQ(message->body, c.body) << c.text;
    // Rebuilding must give the input back byte for byte, so no part of the text may be lost or
    // normalised in parsing.
    EXPECT_EQ(SharedMessageText(message->instance, message->kind, message->body), c.text);
  }
}

}  // namespace
}  // namespace datacentre
