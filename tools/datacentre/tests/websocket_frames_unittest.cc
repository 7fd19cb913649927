/*
 * Feeds hand-built client frames to ClientFrameReader in pieces of various sizes, checks the
 * events it reports, and compares what the server frame functions write with exact byte strings.
 * ReadAll plays the part of the connection: it keeps the bytes the reader has not used, calls Read
 * until more input is needed, and turns the events into lines of text, so whole conversations
 * compare as vectors. Fragment and MaskedFrame build the input, and Name words the reader's error
 * in the failure lines.
 */
#include "tools/datacentre/websocket_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datacentre/tests/raw_connection.h"

namespace datacentre {
namespace {

namespace websocket = boost::beast::websocket;
using testing::MaskedFrame;

// A client frame with the FIN bit as given (MaskedFrame always sets it).
std::string Fragment(std::string_view payload, unsigned char opcode, bool fin) {
  std::string frame = MaskedFrame(payload, opcode);
  // Clears only the top bit, so 0x81 becomes 0x01 and the opcode stays. The payload needs no new
  // masking, since the mask does not cover the header.
  if (!fin) frame[0] = static_cast<char>(frame[0] & 0x7F);
  return frame;
}

// The wording is fixed here, so the expected lines do not depend on the library's own messages. An
// error that is not listed still shows up, as its number.
std::string Name(websocket::error error) {
  switch (error) {
    case websocket::error::bad_unmasked_frame: return "bad unmasked frame";
    case websocket::error::bad_reserved_bits: return "bad reserved bits";
    case websocket::error::bad_opcode: return "bad opcode";
    case websocket::error::bad_continuation: return "bad continuation";
    case websocket::error::bad_data_frame: return "bad data frame";
    case websocket::error::bad_control_fragment: return "bad control fragment";
    case websocket::error::bad_control_size: return "bad control size";
    case websocket::error::bad_size: return "bad size";
    case websocket::error::bad_frame_payload: return "bad frame payload";
    case websocket::error::message_too_big: return "message too big";
    case websocket::error::bad_close_size: return "bad close size";
    case websocket::error::bad_close_code: return "bad close code";
    case websocket::error::bad_close_payload: return "bad close payload";
    default: return "error " + std::to_string(static_cast<int>(error));
  }
}

// What the reader reports for `bytes` handed over `chunk` bytes at a time (0: all at once), as
// lines: "text:<message>", "binary:<message>", "ping:<payload>", "close:<code>", "failed:<code>".
std::vector<std::string> ReadAll(const std::string& bytes, std::size_t chunk,
                                 std::size_t max_message = 1 << 20) {
  ClientFrameReader reader(max_message);
  std::vector<std::string> events;
  std::string pending;  // what the reader has not taken yet, as a connection keeps it
  std::size_t given = 0;
  for (;;) {
    // The last piece is whatever is left: 10 bytes in pieces of 7 go over as 7 and 3. With chunk 0
    // the first round hands over everything.
    const std::size_t more = chunk == 0 ? bytes.size() - given : std::min(chunk, bytes.size() - given);
    pending.append(bytes, given, more);
    given += more;
    // One piece can complete several frames, so Read is called again until it asks for more.
    for (;;) {
      std::size_t used = 0;
      const auto event = reader.Read(pending.data(), pending.size(), &used);
      // Only the used bytes go. A header cut short stays in `pending` and is offered again with
      // the next piece, as are frames behind the one that caused the event.
      pending.erase(0, used);
      if (event == ClientFrameReader::Event::kNeedMore) break;
      if (event == ClientFrameReader::Event::kMessage) {
        const bool text = reader.text();
        // TakeMessage also empties the reader's message; the next data frame would otherwise be
        // appended to it.
        events.push_back((text ? "text:" : "binary:") + reader.TakeMessage());
      } else if (event == ClientFrameReader::Event::kPing) {
        events.push_back("ping:" + reader.control());
      } else if (event == ClientFrameReader::Event::kClose) {
        events.push_back("close:" + std::to_string(reader.close_code()));
        return events;
      } else {
        // The error is recorded beside the close code because many errors share 1002.
        events.push_back("failed:" + std::to_string(reader.failure_close_code()) + " " +
                         Name(reader.error()));
        return events;
      }
    }
    if (given == bytes.size()) return events;
  }
}

TEST(ClientFrameReaderTest, ReadsEveryFormTheSameWhateverTheBytesArriveIn) {
  // More than 65535 bytes, the most that a 16-bit length can express.
  const std::string long_text(70000, 'x');
  // Two characters of three bytes each, so the cut after four bytes further down falls inside the
  // second one. Only a UTF-8 check on the joined message accepts that.
  const std::string chinese = "\xE8\xBD\xA6\xE9\x97\xB4";  // 车间
  std::string bytes;
  bytes += MaskedFrame("008CL^FT1001?gw~");
  bytes += MaskedFrame(std::string(300, 'a'));  // 16-bit length
  bytes += MaskedFrame(long_text);              // 64-bit length
  bytes += MaskedFrame("", 0x1);
  // A fragmented message with a ping and a pong between its parts; a character split across them.
  bytes += Fragment("part one " + chinese.substr(0, 4), 0x1, false);
  bytes += MaskedFrame("are you there", 0x9);
  // A pong gives no event, so `expected` has no line for it.
  bytes += MaskedFrame("unasked", 0xA);
  bytes += Fragment(chinese.substr(4) + " and two", 0x0, true);
  // The length is passed because the payload begins with a zero byte, where a plain literal would
  // end. 0xff is not valid UTF-8, which a binary message may contain.
  bytes += MaskedFrame(std::string("\x00\xff", 2), 0x2);
  // 0x03E9 is close code 1001, and the reason follows it. The literal is split because the "b" of
  // "bye" would otherwise be read as another hex digit.
  bytes += MaskedFrame(std::string("\x03\xe9" "bye", 5), 0x8);
  bytes += MaskedFrame("after the close");

  // The binary line needs its length too: 7 characters of prefix and 2 of payload. The frame after
  // the close must leave no trace.
  const std::vector<std::string> expected = {
      "text:008CL^FT1001?gw~",
      "text:" + std::string(300, 'a'),
      "text:" + long_text,
      "text:",
      "ping:are you there",
      "text:part one " + chinese + " and two",
      std::string("binary:\x00\xff", 9),
      "close:1001",
  };
  // Small pieces cut headers, masks and payloads at changing places. In pieces of 7, the first
  // frame's six header bytes bring one payload byte along, so unmasking has to go on with the
  // second key byte in the next call.
  for (const std::size_t chunk : {0, 1, 2, 3, 7, 1000}) {
    EXPECT_EQ(ReadAll(bytes, chunk), expected) << "in pieces of " << chunk;
  }
}

TEST(ClientFrameReaderTest, RefusesWhatBreaksTheProtocolWithTheCodeThatSaysSo) {
  // 70000 bytes force the eight-byte length form, whose most significant byte is at index 2.
  std::string beyond_63_bits = MaskedFrame(std::string(70000, 'x'));
  beyond_63_bits[2] = static_cast<char>(0x80);  // a 64-bit length of 2^63 and more
  // The cases run with a message limit of 100 bytes: 101 in one frame is too much, and so is 60
  // followed by 41, though each part alone would fit. The close code 0x03ED is 1005, which
  // IsValidCloseCode rejects.
  struct Case {
    const char* what;
    std::string bytes;
    std::string event;
  } const kCases[] = {
      {"unmasked", std::string("\x81\x05hello", 7), "failed:1002 bad unmasked frame"},
      {"reserved bits", "\xC1" + MaskedFrame("x").substr(1), "failed:1002 bad reserved bits"},
      {"reserved opcode", MaskedFrame("x", 0x3), "failed:1002 bad opcode"},
      {"reserved control opcode", MaskedFrame("x", 0xB), "failed:1002 bad opcode"},
      {"continuation first", MaskedFrame("x", 0x0), "failed:1002 bad continuation"},
      {"new message inside one", Fragment("a", 0x1, false) + MaskedFrame("b"),
       "failed:1002 bad data frame"},
      {"fragmented ping", Fragment("a", 0x9, false), "failed:1002 bad control fragment"},
      {"long ping", MaskedFrame(std::string(126, 'p'), 0x9), "failed:1002 bad control size"},
      {"length beyond 63 bits", beyond_63_bits, "failed:1002 bad size"},
      {"text not UTF-8", MaskedFrame("008CL^FT1001?\xff\xfe~"), "failed:1007 bad frame payload"},
      {"message too long", MaskedFrame(std::string(101, 'x')), "failed:1009 message too big"},
      {"too long in parts", Fragment(std::string(60, 'x'), 0x1, false) +
                                MaskedFrame(std::string(41, 'x'), 0x0),
       "failed:1009 message too big"},
      {"one-byte close", MaskedFrame("\x03", 0x8), "failed:1002 bad close size"},
      {"close code never sent", MaskedFrame("\x03\xed", 0x8), "failed:1002 bad close code"},
      {"close reason not UTF-8", MaskedFrame("\x03\xe8\xc0\x80", 0x8),
       "failed:1007 bad close payload"},
  };
  for (const auto& test : kCases) {
    // The good message in front shows that the reader works up to the offending frame; the one
    // behind must never be reported.
    const std::string bytes = MaskedFrame("first") + test.bytes + MaskedFrame("never read");
    for (const std::size_t chunk : {0, 1}) {
      const std::vector<std::string> expected = {"text:first", test.event};
      EXPECT_EQ(ReadAll(bytes, chunk, 100), expected) << test.what << ", in pieces of " << chunk;
    }
  }
  // Exactly the limit is taken; a close without a code is a close.
  EXPECT_EQ(ReadAll(MaskedFrame(std::string(100, 'x')) + MaskedFrame("", 0x8), 0, 100),
            (std::vector<std::string>{"text:" + std::string(100, 'x'), "close:1005"}));
}

// The lengths lie on both sides of each change of form: up to 125 fits the second byte, up to
// 65535 takes two more bytes, and anything above takes eight.
TEST(ServerFrameTest, WritesTheShortestLengthFormUnmasked) {
  struct Case {
    std::uint64_t length;
    std::string header;
  } const kCases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& test : kCases) {
    unsigned char header[kMaxServerHeaderBytes];
    // Only the first `size` bytes are written and the rest of the array stays uninitialised, so
    // the string is made from exactly that many.
    const std::size_t size = ServerFrameHeader(Opcode::kText, test.length, header);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), size), test.header) << test.length;
  }
  // 1000 is 0x03E8, sent high byte first. 1005 stands for a close without a code, so its frame has
  // no payload.
  EXPECT_EQ(ServerCloseFrame(1000), std::string("\x88\x02\x03\xE8", 4));
  EXPECT_EQ(ServerCloseFrame(1005), std::string("\x88\x00", 2));
  EXPECT_EQ(ServerControlFrame(Opcode::kPong, "hi"), "\x8A\x02hi");
}

}  // namespace
}  // namespace datacentre
