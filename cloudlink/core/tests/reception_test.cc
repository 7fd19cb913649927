/*
 * Feeds raw socket reads into the reception and checks which events come out, whatever the places
 * at which the bytes were cut. A read first completes the HTTP reply, after which the remaining
 * bytes are decoded as frames and gathered into messages. Link plays the socket's part: it records
 * events, keeps the frames to be sent, and resets the reception when the link closes. That reset
 * often happens inside a callback, while OnRead is still running, so several tests check that the
 * rest of the read is then ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudlink/core/reception.h"
#include "cloudlink/core/tests/server_frames.h"

namespace cloudlink {
namespace {

using testing::kHandshakeReply;
using testing::ServerFrame;

// Records what reception asks of the socket; closing the link resets the reception as the real
// socket does.
class Link : public IReceptionEvents {
 public:
  // The reception is given the state, the event sink and the key source, so state and keys are
  // declared before it and exist when it is constructed.
  Link() : reception(state, *this, keys) {}

  void OnHandshakeDone() override { events.push_back("login"); }
  void OnMessage(const std::string& message, bool compressed) override {
    // The prefix records the compressed flag, so one string comparison covers both the text and
    // the flag.
    events.push_back((compressed ? "zmsg:" : "msg:") + message);
    if (closeOnMessage) Close();
  }
  void SendFrame(const Bytes& frame) override { sent.push_back(frame); }
  void OnServerClose() override {
    events.push_back("closed");
    Close();
  }
  void OnLinkFault(const std::string& statusText) override {
    events.push_back("fault:" + statusText);
    Close();
  }

  // Both halves are needed: MarkClosed clears the link's flags, and Reset drops the bytes gathered
  // so far, which would otherwise run into the next connection.
  void Close() {
    state.MarkClosed();
    reception.Reset();
  }

  void ReadAll(std::initializer_list<std::string> reads) {
    for (const std::string& r : reads) reception.OnRead(r);
  }

  LinkState state;
  CMaskingKeySource keys;
  CReception reception;
  std::vector<std::string> events;
  std::vector<Bytes> sent;
  bool closeOnMessage = false;
};

TEST(Reception, HandshakeReplySplitAnywhereCompletesOnceAtTheReadHoldingItsEnd) {
  const std::string reply = kHandshakeReply + ServerFrame("|0welcome$");
  // Index of the "\r\n\r\n" that ends the reply; the four bytes are part of it, so the reply is
  // complete only from blankLine + 4 on.
  const std::size_t blankLine = kHandshakeReply.size() - 4;
  // Every split point, among them each one inside "\r\n\r\n".
  for (std::size_t split = 1; split < reply.size(); ++split) {
    Link link;
    // A low start value shows that any received read restarts the countdown, even one that
    // completes nothing.
    link.state.keepAliveCountdown = 1;
    link.reception.OnRead(std::string_view(reply).substr(0, split));
    EXPECT_EQ(link.state.keepAliveCountdown, kKeepAliveStart);
    const bool doneAfterFirst = split >= blankLine + 4;
    EXPECT_EQ(link.state.handshakeDone, doneAfterFirst) << split;
    link.reception.OnRead(std::string_view(reply).substr(split));
    ASSERT_TRUE(link.state.handshakeDone) << split;
    // The single "login" proves that the second read does not finish the handshake again when the
    // first already had.
    EXPECT_EQ(link.events, (std::vector<std::string>{"login", "msg:|0welcome$"})) << split;
  }
}

TEST(Reception, BlankLineAtTheVeryStartIsNotTheEndOfAReply) {
  Link link;
  // With no text in front, the blank line ends nothing; the bytes stay undecided until a real
  // reply follows.
  link.reception.OnRead("\r\n\r\n");
  EXPECT_FALSE(link.state.handshakeDone);
  link.reception.OnRead("HTTP/1.1 101 OK\r\n\r\n");
  EXPECT_TRUE(link.state.handshakeDone);
}

// A logged-in link that has finished its handshake.
class LoggedIn : public ::testing::Test {
 protected:
  void SetUp() override {
    link.reception.OnRead(kHandshakeReply);
    // Set directly, since no login message has passed through a handler here; from now on messages
    // gather until their "$".
    link.state.loggedIn = true;
    link.events.clear();
  }
  Link link;
};

TEST_F(LoggedIn, MessageInThreeReadsIsHandedOnOnceWithoutHeaders) {
  const std::string message = "2CL^FT7?gw|8" + std::string(3000, 'K') + "$$";
  const std::string frame = ServerFrame(message);
  // Splits inside the 16-bit header, in the middle, and just before the end mark.
  for (auto [a, b] : {std::pair<std::size_t, std::size_t>{3, 2000}, {1500, frame.size() - 1}, {1, 2}}) {
    link.events.clear();
    // The message is 3014 characters and its header 4 bytes, so the frame has 3018. The split at 3
    // falls into the length field, and the one at 3017 leaves only the final "$" for the last
    // read.
    link.ReadAll({frame.substr(0, a), frame.substr(a, b - a), frame.substr(b)});
    EXPECT_EQ(link.events, (std::vector<std::string>{"zmsg:" + message})) << a << "," << b;
  }
}

TEST_F(LoggedIn, PiecesGatherUntilTheEndMark) {
  // A data centre may send one message in several frames; only the one ending with "$" ends it.
  link.ReadAll({ServerFrame("2CL|8AB"), ServerFrame("CD"), ServerFrame("EF$$")});
  EXPECT_EQ(link.events, (std::vector<std::string>{"zmsg:2CL|8ABCDEF$$"}));
  // Continuation frames of one fragmented message gather likewise.
  link.events.clear();
  link.ReadAll({ServerFrame("|9a", 0x1, false), ServerFrame("$", 0x0, true)});
  EXPECT_EQ(link.events, (std::vector<std::string>{"msg:|9a$"}));
}

TEST_F(LoggedIn, TwoMessagesInOneReadAreBothHandedOn) {
  link.reception.OnRead(ServerFrame("|9probe$") + ServerFrame("|6FT1?bob$"));
  EXPECT_EQ(link.events, (std::vector<std::string>{"msg:|9probe$", "msg:|6FT1?bob$"}));
}

TEST_F(LoggedIn, FrameSplitInsideItsHeaderWaitsForTheRest) {
  for (std::size_t size : {10u, 300u, 70000u}) {
    const std::string message = std::string(size - 1, 'x') + "$";
    const std::string frame = ServerFrame(message);
    // The header is 2 bytes for size 10, 4 for 300 and 10 for 70000, so the splits cover every
    // position inside each length form.
    const std::size_t headerBytes = frame.size() - message.size();
    for (std::size_t split = 1; split < headerBytes; ++split) {
      link.events.clear();
      link.ReadAll({frame.substr(0, split), frame.substr(split)});
      ASSERT_EQ(link.events.size(), 1u) << size << "/" << split;
      EXPECT_EQ(link.events[0], "msg:" + message);
    }
  }
}

TEST(Reception, BeforeLoginEveryFrameIsAMessage) {
  Link link;
  // Neither text ends with "$", yet both are delivered, blanks included, because gathering starts
  // only with the login.
  link.ReadAll({kHandshakeReply, ServerFrame("x0"), ServerFrame("  hello  ")});
  EXPECT_EQ(link.events, (std::vector<std::string>{"login", "msg:x0", "msg:  hello  "}));
}

TEST(Reception, FramesRightBehindTheReplyInTheSameReadAreTaken) {
  Link link;
  // The three bytes taken from the second frame are its two header bytes and the "|", so the
  // reply's read ends in the middle of a frame.
  link.reception.OnRead(kHandshakeReply + ServerFrame("|0ok$") + ServerFrame("|9p$").substr(0, 3));
  link.reception.OnRead(ServerFrame("|9p$").substr(3));
  EXPECT_EQ(link.events, (std::vector<std::string>{"login", "msg:|0ok$", "msg:|9p$"}));
}

TEST_F(LoggedIn, PingIsAnsweredWithAMaskedPongOfTheSamePayload) {
  link.reception.OnRead(ServerFrame("abc", 0x9) + ServerFrame("|9x$"));
  // The ping is answered by the reception itself and is not an event; the text frame behind it in
  // the same read is still handed on.
  ASSERT_EQ(link.sent.size(), 1u);
  const Bytes& pong = link.sent[0];
  ASSERT_EQ(pong.size(), 2u + 4 + 3);
  EXPECT_EQ(pong[0], 0x8A);
  EXPECT_EQ(pong[1], 0x80 | 3);
  std::string payload;
  // The key is in bytes 2 to 5 and the payload starts at 6. Three bytes never reach the end of the
  // key, so no modulo is needed.
  for (int i = 0; i < 3; ++i) payload.push_back(static_cast<char>(pong[6 + i] ^ pong[2 + i]));
  EXPECT_EQ(payload, "abc");
  EXPECT_EQ(link.events, (std::vector<std::string>{"msg:|9x$"}));
}

TEST_F(LoggedIn, CloseFrameRunsTheClosedHandlingAndIgnoresTheRestOfTheRead) {
  // The payload is the status code 0x03E8, which is 1000, a normal closure. It is answered with a
  // close frame, and the text behind it produces no event.
  link.reception.OnRead(ServerFrame("\x03\xE8", 0x8) + ServerFrame("|9late$"));
  EXPECT_EQ(link.events, (std::vector<std::string>{"closed"}));
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0][0], 0x88);
  EXPECT_FALSE(link.state.handshakeDone);
}

TEST(Reception, MaskedOrUnknownFramesCloseTheLinkInsteadOfReachingTheParser) {
  for (const std::string& bad : {ServerFrame("|9x$", 0x1, true, true), ServerFrame("|9x$", 0x5)}) {
    Link fresh;
    fresh.ReadAll({kHandshakeReply, ServerFrame("|0ok$") + bad + ServerFrame("|9after$")});
    // The good message in front of the bad frame is still delivered, the bad one becomes a fault,
    // and "|9after$" is lost with the link.
    EXPECT_EQ(fresh.events, (std::vector<std::string>{"login", "msg:|0ok$", std::string("fault:") + kStatusBadFrame}));
    EXPECT_FALSE(fresh.state.handshakeDone);
  }
}

TEST_F(LoggedIn, MessageAboveSixteenMebibytesIsDroppedAndTheLinkClosed) {
  // Declared in one frame: refused from its header, before its bytes are gathered.
  link.reception.OnRead(std::string("\x81\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10));
  EXPECT_EQ(link.events, (std::vector<std::string>{std::string("fault:") + kStatusMessageTooLong}));

  // Gathered from pieces that never end with "$".
  Link piecewise;
  piecewise.ReadAll({kHandshakeReply});
  piecewise.state.loggedIn = true;
  piecewise.events.clear();
  const std::string piece(1 << 20, 'x');
  // Sixteen pieces of 1048576 bytes add up to exactly 16777216, which is still allowed, so no
  // event may appear yet.
  for (int i = 0; i < 16; ++i) piecewise.reception.OnRead(ServerFrame(piece));
  EXPECT_TRUE(piecewise.events.empty());
  // Two more bytes pass the limit. The text ends with "$", but the size decides first, so it must
  // not come out as a message.
  piecewise.reception.OnRead(ServerFrame("x$"));
  EXPECT_EQ(piecewise.events, (std::vector<std::string>{std::string("fault:") + kStatusMessageTooLong}));

  // The rebuilt link starts clean.
  piecewise.events.clear();
  // Without the reset on close, the old pieces would still count against the limit or be joined to
  // this message.
  piecewise.ReadAll({kHandshakeReply, ServerFrame("|0ok$")});
  EXPECT_EQ(piecewise.events, (std::vector<std::string>{"login", "msg:|0ok$"}));
}

TEST_F(LoggedIn, ClosingTheLinkFromAMessageStopsTheRead) {
  link.closeOnMessage = true;
  // The callback closes the link while the second frame already lies in the buffer, so the
  // reception has to notice the reset before it decodes on.
  link.reception.OnRead(ServerFrame("|3bye$") + ServerFrame("|9x$"));
  EXPECT_EQ(link.events, (std::vector<std::string>{"msg:|3bye$"}));
}

TEST(Reception, EndlessHandshakeReplyIsRefused) {
  Link link;
  const std::string junk(4096, 'h');
  // These 20480 bytes contain no blank line, so the reply could otherwise grow without end. The
  // fault may appear only once, although reads continue after it.
  for (int i = 0; i < 5; ++i) link.reception.OnRead(junk);
  EXPECT_EQ(link.events, (std::vector<std::string>{std::string("fault:") + kStatusBadHandshake}));
}

}  // namespace
}  // namespace cloudlink
