/*
 * Checks the WebSocket layer of the client in both directions, and the HTTP request that opens it.
 * Outgoing frames are taken apart by hand, so the encoder is not judged by the project's own
 * decoder. Incoming frames come from ServerFrame or from literal bytes and go through Append and
 * Next. The handshake tests first split a URL into parts and then compare the request built from
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "cloudlink/core/frame_decoder.h"
#include "cloudlink/core/frame_encoder.h"
#include "cloudlink/core/handshake.h"
#include "cloudlink/core/tests/server_frames.h"

namespace cloudlink {
namespace {

// The pattern repeats every 26 characters, out of step with the four-byte masking key, so shifted
// or wrongly unmasked bytes show up in the comparison.
std::string Payload(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

struct FramingCase {
  std::size_t length;
  std::size_t lengthFieldBytes;  // after byte 1
  // The low seven bits of byte 1: the length itself up to 125, 126 for a two-byte field, 127 for
  // an eight-byte field.
  std::uint8_t lengthCode;
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, TextFrameIsMaskedWithTheLengthFormItsSizeNeeds) {
  const FramingCase c = GetParam();
  CMaskingKeySource keys;
  const std::string text = Payload(c.length);
  const Bytes frame = BuildTextFrame(text, keys);

  // Two fixed bytes, the length field and the four-byte key: 6 bytes for a length of 125, 8 for
  // 126 and 14 for 65536.
  const std::size_t header = 2 + c.lengthFieldBytes + 4;
  ASSERT_EQ(frame.size(), header + c.length);
  EXPECT_EQ(frame[0], 0x81);
  EXPECT_EQ(frame[1], 0x80 | c.lengthCode);
  std::uint64_t declared = c.lengthCode;
  if (c.lengthFieldBytes > 0) {
    declared = 0;
    // The length field is big-endian, so each byte shifts the earlier ones up; for 126 the bytes
    // 0x00 0x7E give 0 and then 126.
    for (std::size_t i = 0; i < c.lengthFieldBytes; ++i) declared = (declared << 8) | frame[2 + i];
  }
  EXPECT_EQ(declared, c.length);
  const std::uint8_t* key = &frame[2 + c.lengthFieldBytes];
  std::string unmasked(c.length, '\0');
  for (std::size_t i = 0; i < c.length; ++i) unmasked[i] = static_cast<char>(frame[header + i] ^ key[i % 4]);
  EXPECT_EQ(unmasked, text);
}

// The lengths sit on both sides of each change of form, 125 to 126 and 65535 to 65536, where an
// off-by-one would pick the wrong field.
INSTANTIATE_TEST_SUITE_P(Lengths, FramingTest,
                         ::testing::Values(FramingCase{125, 0, 125}, FramingCase{126, 2, 126},
                                           FramingCase{65535, 2, 126}, FramingCase{65536, 8, 127},
                                           FramingCase{200000, 8, 127}));

TEST(Framing, TwoFramesForOneTextCarryDifferentMaskingKeys) {
  CMaskingKeySource keys;
  const Bytes a = BuildTextFrame("192", keys);
  const Bytes b = BuildTextFrame("192", keys);
  ASSERT_EQ(a.size(), 2u + 4 + 3);
  // Bytes 2 to 5 hold the key, because a three-byte text needs no extra length field.
  EXPECT_NE(Bytes(a.begin() + 2, a.begin() + 6), Bytes(b.begin() + 2, b.begin() + 6));
  EXPECT_NE(a, b);
}

TEST(Framing, DecoderReadsEveryLengthFormOfTheServer) {
  for (std::size_t n : {0u, 125u, 126u, 65535u, 65536u, 200000u}) {
    CFrameDecoder decoder(1 << 20);
    const std::string payload = Payload(n);
    decoder.Append(testing::ServerFrame(payload));
    Frame frame;
    ASSERT_EQ(decoder.Next(frame), CFrameDecoder::Result::kFrame) << n;
    EXPECT_EQ(frame.payload, payload) << n;
    // Asking again proves that the whole frame was consumed and nothing of it is left to be read
    // as another header.
    EXPECT_EQ(decoder.Next(frame), CFrameDecoder::Result::kNeedMore) << n;
  }
}

TEST(Framing, DecoderRefusesWhatAServerMustNotSend) {
  struct Case {
    std::string bytes;
    FrameError error;
  } cases[] = {
      {testing::ServerFrame("x", 0x1, true, true), FrameError::kMasked},
      {testing::ServerFrame("x", 0x3), FrameError::kUnknownOpcode},
      {testing::ServerFrame("x", 0xB), FrameError::kUnknownOpcode},
      {std::string("\xC1\x01x", 3), FrameError::kUnknownOpcode},  // reserved bit without an extension
      {testing::ServerFrame("x", 0x9, false), FrameError::kBadControl},
      {testing::ServerFrame(std::string(126, 'p'), 0x9), FrameError::kBadControl},
      {std::string("\x81\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10), FrameError::kTooLong},
      {std::string("\x81\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10), FrameError::kTooLong},
  };
  for (const Case& c : cases) {
    // The limit is 16777216 bytes. The first kTooLong case declares 0x01000001, which is 16777217,
    // and brings no payload at all, so the refusal must come from the header.
    CFrameDecoder decoder(16 * 1024 * 1024);
    decoder.Append(c.bytes);
    Frame frame;
    EXPECT_EQ(decoder.Next(frame), CFrameDecoder::Result::kError);
    EXPECT_EQ(decoder.error(), c.error) << DescribeFrameError(c.error);
    // Nothing behind a broken frame is trusted.
    decoder.Append(testing::ServerFrame("ok"));
    EXPECT_EQ(decoder.Next(frame), CFrameDecoder::Result::kError);
  }
}

TEST(Handshake, RequestNamesHostPortPathProtocolAndKey) {
  UrlParts url;
  ASSERT_TRUE(SplitUrl("ws://dc.example.net:10538/test", url));
  EXPECT_EQ(BuildHandshakeRequest(url),
            "GET /test HTTP/1.1\r\n"
            "Host: dc.example.net:10538\r\n"
            "Connection: Upgrade\r\n"
            "Upgrade: websocket\r\n"
            "Origin: http://dc.example.net:10538\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: chat\r\n"
            "Sec-WebSocket-Key: RmVycm93Q2xvdWRMaW5rIQ==\r\n"
            "\r\n");
  // The key stands for 16 bytes in base64, which always takes 24 characters.
  EXPECT_EQ(std::string(kClientKey).size(), 24u);
}

TEST(Handshake, BearerTokenGoesIntoItsOwnHeaderBeforeTheBlankLine) {
  UrlParts url;
  ASSERT_TRUE(SplitUrl("wss://dc.example.net:10540/test", url));
  const std::string request = BuildHandshakeRequest(url, "tok-123");
  EXPECT_TRUE(request.ends_with("Sec-WebSocket-Key: RmVycm93Q2xvdWRMaW5rIQ==\r\n"
                                "Authorization: Bearer tok-123\r\n"
                                "\r\n"))
      << request;
  // An empty token must leave out the header altogether instead of sending "Bearer" with nothing
  // after it.
  EXPECT_EQ(BuildHandshakeRequest(url, "").find("Authorization"), std::string::npos);
}

TEST(Handshake, PortEightyLeavesTheHostAlone) {
  UrlParts url;
  ASSERT_TRUE(SplitUrl("ws://127.0.0.1/test", url));
  // A URL without a port gets 80, and 80 is then omitted from Host and Origin, unlike 10538 above.
  EXPECT_EQ(url.port, 80);
  const std::string request = BuildHandshakeRequest(url);
  EXPECT_NE(request.find("Host: 127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(request.find("Origin: http://127.0.0.1\r\n"), std::string::npos);
}

TEST(Handshake, SplitUrlCases) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* path;
  } cases[] = {
      {"ws://h:10538/test", true, "h", 10538, "/test"},
      {"ws://h:10538", true, "h", 10538, "/"},
      {"ws://h/a/b", true, "h", 80, "/a/b"},
      {"ws://h:0/test", false, "h", 80, "/test"},
      {"ws://h:70000/test", false, "h", 80, "/test"},
      {"ws://h:12x/test", false, "h", 80, "/test"},
      {"ws:///test", false, "", 80, "/test"},
      {"no scheme here", false, "", 80, "/"},
  };
  // A refused URL still leaves defined parts behind: a bad port such as 0, 70000 or "12x" falls
  // back to 80 while host and path keep what was read. Text without a scheme gives an empty host
  // and the path "/".
  for (const Case& c : cases) {
    UrlParts url;
    EXPECT_EQ(SplitUrl(c.url, url), c.ok) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
  }
}

}  // namespace
}  // namespace cloudlink
