/*
 * Checks the framing helpers from both ends of a connection: client frames are taken apart byte by
 * byte, and server frames built by ServerFrame are fed to the reader. Feed stands for the
 * connection's receive buffer: it appends new bytes, lets the reader handle them and drops what
 * was used, while its Recorder turns each callback into a string. One list of strings thus shows
 * both content and order.
 */
#include "bench/datacentre/ws_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace datacentre_bench {
namespace {

// An unmasked server frame, in the shortest length form unless `length_form` says 126 or 127.
std::string ServerFrame(bool fin, std::uint8_t opcode, std::string_view payload,
                        int length_form = 0) {
  std::string frame;
  // The opcode is or-ed in whole, so a caller can set more than its four bits: 0x41 with `fin`
  // gives 0xC1, a text frame with a reserved bit on.
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::size_t size = payload.size();
  // 125 still fits the second byte, 126 to 65535 take two more bytes, larger sizes eight. A forced
  // form makes the field longer than needed: 24 bytes then go out as 126, 0, 24.
  if (length_form == 0) length_form = size < 126 ? 0 : size <= 0xFFFF ? 126 : 127;
  if (length_form == 0) {
    frame += static_cast<char>(size);
  } else if (length_form == 126) {
    frame += static_cast<char>(126);
    // Big-endian, each cast keeping just the low byte: 300 is 0x012C, so 0x01 and then 0x2C.
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size);
  } else {
    frame += static_cast<char>(127);
    // Widened first, because shifting a 32-bit size_t by 56 would be undefined. 70000 comes out as
    // 00 00 00 00 00 01 11 70.
    for (int i = 0; i < 8; ++i) frame += static_cast<char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
  }
  frame.append(payload);
  return frame;
}

class Recorder : public ServerFrameReader::Handler {
 public:
  void OnMessage(std::string_view message) override { events.push_back("message " + std::string(message)); }
  void OnPing(std::string_view payload) override { events.push_back("ping " + std::string(payload)); }
  void OnClose(std::uint16_t code, std::string_view reason) override {
    events.push_back("close " + std::to_string(code) + " " + std::string(reason));
  }
  std::vector<std::string> events;
};

// Feeds `bytes` as a reader's caller does: what arrived so far, less what the reader took.
struct Feed {
  explicit Feed(std::size_t max_message = 1 << 20) : reader(max_message) {}
  // Parses all pending bytes, not just the new ones, because an unfinished frame stays at the
  // front until its rest arrives. The erase has to follow Read, whose views may point into
  // `pending`; Recorder has copied them by then.
  ServerFrameReader::Result Add(std::string_view bytes) {
    pending.append(bytes);
    std::size_t used = 0;
    const auto result = reader.Read(pending, recorder, &used, &needed);
    pending.erase(0, used);
    return result;
  }
  ServerFrameReader reader;
  Recorder recorder;
  std::string pending;
  std::size_t needed = 0;
};

TEST(WsFramesTest, AcceptAnswersTheKeyAsTheProtocolDefines) {
  // The worked example of RFC 6455, section 1.3.
  EXPECT_EQ(AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFramesTest, UpgradeRequestOffersVersion13TheKeyAndChat) {
  const std::string request = UpgradeRequest("127.0.0.1:5000", "/test", "a2V5a2V5a2V5a2V5a2V5YQ==");
  EXPECT_EQ(request.rfind("GET /test HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n", 0), 0u);
  // The line break on both sides makes each a whole header line, not part of a longer value.
  // Neighbours can share a break because each search starts afresh, and the order is left open.
  for (const char* line : {"\r\nUpgrade: websocket\r\n", "\r\nConnection: Upgrade\r\n",
                           "\r\nSec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5YQ==\r\n",
                           "\r\nSec-WebSocket-Version: 13\r\n", "\r\nSec-WebSocket-Protocol: chat\r\n"}) {
    EXPECT_NE(request.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(UpgradeReplyEnd(request), request.size());
}

TEST(WsFramesTest, UpgradeReplyEndsAfterTheBlankLine) {
  EXPECT_EQ(UpgradeReplyEnd("HTTP/1.1 101 x\r\nA: b\r\n"), std::string_view::npos);
  // 14 characters and two line breaks make 18; the frame bytes behind them aren't counted. The
  // literal is split because \x01a would read as one hex escape.
  EXPECT_EQ(UpgradeReplyEnd("HTTP/1.1 101 x\r\n\r\n\x81\x01" "a"), 18u);
}

TEST(WsFramesTest, UpgradeReplyIsCheckedForStatusUpgradeConnectionAndAccept) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  // Header names and values must match whatever their case, and Upgrade may share its line with
  // keep-alive.
  const std::string good_headers = "upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n";
  std::string error;
  EXPECT_TRUE(CheckUpgradeReply("HTTP/1.1 101 Switching Protocols\r\n" + good_headers + accept +
                                    "Sec-WebSocket-Protocol: chat\r\n\r\n",
                                key, &error))
      << error;
  struct Case {
    const char* name;
    std::string reply;
  };
  // Each reply departs from a good one in a single point. 1010 catches a status compared by its
  // first three digits, and the wrong accept value differs in one character.
  const Case refused[] = {
      {"status 200", "HTTP/1.1 200 OK\r\n" + good_headers + accept + "\r\n"},
      {"status 1010", "HTTP/1.1 1010 x\r\n" + good_headers + accept + "\r\n"},
      {"not HTTP", "ICY 101 x\r\n" + good_headers + accept + "\r\n"},
      {"no upgrade", "HTTP/1.1 101 x\r\nConnection: Upgrade\r\n" + accept + "\r\n"},
      {"no connection", "HTTP/1.1 101 x\r\nUpgrade: websocket\r\n" + accept + "\r\n"},
      {"no accept", "HTTP/1.1 101 x\r\n" + good_headers + "\r\n"},
      {"wrong accept", "HTTP/1.1 101 x\r\n" + good_headers +
                           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOA=\r\n\r\n"},
  };
  for (const auto& c : refused) {
    error.clear();
    EXPECT_FALSE(CheckUpgradeReply(c.reply, key, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(WsFramesTest, ClientFramesAreFinalMaskedAndInTheShortestLengthForm) {
  struct Case {
    std::size_t size;
    std::size_t header;  // bytes before the masking key
    int length_code;     // the 7-bit length field
  };
  // Both sides of each limit: 125 and 126, 65535 and 65536. The extended length makes the header
  // grow from 2 to 4 to 10 bytes.
  const Case cases[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
  const std::uint32_t mask = 0xA1B2C3D4;
  for (const auto& c : cases) {
    std::string payload(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 23);
    // Split in three pieces, as the generator hands over a data message's parts.
    const std::string_view whole = payload;
    std::string frame = "x";  // appended to what the buffer holds already
    // For 125 bytes the pieces are 41, 41 and 43 long. The key must run on across them, so the
    // second piece starts at key byte 1, not 0.
    AppendClientFrame(&frame, Opcode::kText,
                      {whole.substr(0, c.size / 3), whole.substr(c.size / 3, c.size / 3),
                       whole.substr(2 * (c.size / 3))},
                      mask);
    ASSERT_EQ(frame.size(), 1 + c.header + 4 + c.size) << c.size;
    EXPECT_EQ(frame[0], 'x');
    EXPECT_EQ(static_cast<std::uint8_t>(frame[1]), 0x81) << c.size;
    EXPECT_EQ(static_cast<std::uint8_t>(frame[2]), 0x80 | c.length_code) << c.size;
    // Codes 126 and 127 aren't lengths, so the sum starts at 0 and the loop folds in the extended
    // bytes: 0x00, 0x7E gives 126. For shorter frames the loop has nothing to read.
    std::uint64_t length = c.length_code < 126 ? static_cast<std::uint64_t>(c.length_code) : 0;
    for (std::size_t i = 3; i < 1 + c.header; ++i) length = (length << 8) | static_cast<std::uint8_t>(frame[i]);
    EXPECT_EQ(length, c.size);
    const std::size_t key_at = 1 + c.header;
    EXPECT_EQ(frame.substr(key_at, 4), std::string("\xA1\xB2\xC3\xD4"));
    std::string unmasked = frame.substr(key_at + 4);
    for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ frame[key_at + i % 4]);
    EXPECT_EQ(unmasked, payload) << c.size;
    // Left out for the empty payload, which is the same masked or plain.
    if (c.size >= 8) EXPECT_NE(frame.substr(key_at + 4), payload);  // masked on the wire
  }
}

TEST(WsFramesTest, MaskingTwiceGivesTheBytesBackAtEveryLength) {
  // Lengths 0 to 39 give every remainder for steps of 4, 8 or 16 bytes, so a leftover tail of each
  // size is tried.
  for (std::size_t size = 0; size < 40; ++size) {
    std::string bytes(size, 'q');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    std::string masked = bytes;
    Mask(masked.data(), size, 0x01020304);
    for (std::size_t i = 0; i < size; ++i) {
      // The key's bytes are 1, 2, 3, 4 from the most significant down, so byte 5 is XORed with 2.
      EXPECT_EQ(static_cast<char>(masked[i] ^ (1 + i % 4)), bytes[i]) << size << " " << i;
    }
    Mask(masked.data(), size, 0x01020304);
    EXPECT_EQ(masked, bytes);
  }
}

// Every length form, a fragmented message with a ping inside it, and a close: whatever the
// read boundaries, the same events in the same order.
TEST(WsFramesTest, ReaderGivesTheSameMessagesWhereverTheReadsSplitTheBytes) {
  const std::string long16(300, 'm');
  const std::string long64(70000, 'L');
  const std::string stream =
      ServerFrame(true, 0x1, "DC|0FTB1?g0$") + ServerFrame(true, 0x1, long16) +
      ServerFrame(true, 0x1, "short in the 16-bit form", 126) +
      ServerFrame(true, 0x2, "short in the 64-bit form", 127) + ServerFrame(true, 0x1, long64) +
      ServerFrame(false, 0x1, "frag") + ServerFrame(false, 0x0, "men") +
      ServerFrame(true, 0x9, "are you there") + ServerFrame(true, 0x0, "ted") +
      ServerFrame(true, 0xA, "pong ignored") + ServerFrame(true, 0x1, "") +
      ServerFrame(true, 0x8, std::string("\x03\xE8", 2) + "bye") +
      ServerFrame(true, 0x1, "after the close");
  // The ping comes before the message whose fragments surround it, which is whole only with "ted".
  // The pong and the frame after the close leave no event.
  const std::vector<std::string> expected = {
      "message DC|0FTB1?g0$",           "message " + long16,
      "message short in the 16-bit form", "message short in the 64-bit form",
      "message " + long64,              "ping are you there",
      "message fragmented",             "message ",
      "close 1000 bye"};
  // Every split point near frame edges and a spread over the long frame; the whole at once too.
  for (std::size_t split = 0; split <= stream.size(); split += split < 400 || split > stream.size() - 200 ? 1 : 997) {
    Feed feed;
    // Split 0 hands over an empty buffer, which must give kNeedMore. The byte-by-byte splits at
    // the front cover the first four frames (380 bytes) and the ten-byte header of the long one.
    ASSERT_EQ(feed.Add(std::string_view(stream).substr(0, split)),
              split >= stream.size() - ServerFrame(true, 0x1, "after the close").size() ? ServerFrameReader::Result::kClosed
                                                                            : ServerFrameReader::Result::kNeedMore)
        << split;
    if (feed.recorder.events.size() < expected.size()) {
      ASSERT_EQ(feed.Add(std::string_view(stream).substr(split)), ServerFrameReader::Result::kClosed) << split;
    }
    EXPECT_EQ(feed.recorder.events, expected) << split;
  }
}

TEST(WsFramesTest, ReaderSaysHowBigTheNextFrameIsOnceItsHeaderCame) {
  const std::string frame = ServerFrame(true, 0x1, std::string(100000, 'b'));
  Feed feed;
  EXPECT_EQ(feed.Add(frame.substr(0, 5)), ServerFrameReader::Result::kNeedMore);
  EXPECT_EQ(feed.needed, 0u);  // the 64-bit length has not all come
  EXPECT_EQ(feed.Add(frame.substr(5, 20)), ServerFrameReader::Result::kNeedMore);
  // Ten header bytes and 100,000 of payload: `needed` counts the whole frame, not what is still to
  // come.
  EXPECT_EQ(feed.needed, frame.size());
  // Nothing of an unfinished frame is taken, so 5 + 20 bytes still wait.
  EXPECT_EQ(feed.pending.size(), 25u);
  EXPECT_TRUE(feed.recorder.events.empty());
  EXPECT_EQ(feed.Add(frame.substr(25)), ServerFrameReader::Result::kNeedMore);
  EXPECT_EQ(feed.needed, 0u);
  EXPECT_EQ(feed.recorder.events.size(), 1u);
}

TEST(WsFramesTest, ReaderFailsOnFramesThatBreakTheProtocol) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A first fragment gives no event, so a case can begin with a good one and still expect none.
  // The size cases go past the limit of 1024: 1025 in one frame, and 600 + 600 = 1200 where each
  // part alone would fit.
  const Case cases[] = {
      {"masked", std::string("\x81\x81\x01\x02\x03\x04x", 7)},
      {"reserved bit", ServerFrame(true, 0x41, "x")},
      {"unknown opcode", ServerFrame(true, 0x3, "x")},
      {"unknown control opcode", ServerFrame(true, 0xB, "x")},
      {"continuation first", ServerFrame(true, 0x0, "x")},
      {"message inside a fragmented one", ServerFrame(false, 0x1, "a") + ServerFrame(true, 0x1, "b")},
      {"fragmented ping", ServerFrame(false, 0x9, "x")},
      {"long ping", ServerFrame(true, 0x9, std::string(126, 'p'))},
      {"one-byte close", ServerFrame(true, 0x8, "x")},
      {"over the limit", ServerFrame(true, 0x1, std::string(1025, 'x'))},
      {"fragments over the limit",
       ServerFrame(false, 0x1, std::string(600, 'x')) + ServerFrame(true, 0x0, std::string(600, 'x'))},
  };
  for (const auto& c : cases) {
    Feed feed(1024);
    EXPECT_EQ(feed.Add(c.bytes), ServerFrameReader::Result::kFailed) << c.name;
    EXPECT_FALSE(feed.reader.error().empty()) << c.name;
    EXPECT_TRUE(feed.recorder.events.empty()) << c.name;
    // Nothing is read after a failure.
    EXPECT_EQ(feed.Add(ServerFrame(true, 0x1, "more")), ServerFrameReader::Result::kFailed) << c.name;
    EXPECT_TRUE(feed.recorder.events.empty()) << c.name;
  }
}

TEST(WsFramesTest, CloseWithoutAStatusReports1005) {
  Feed feed;
  EXPECT_EQ(feed.Add(ServerFrame(true, 0x8, "")), ServerFrameReader::Result::kClosed);
  EXPECT_EQ(feed.recorder.events, std::vector<std::string>{"close 1005 "});
}

}  // namespace
}  // namespace datacentre_bench
