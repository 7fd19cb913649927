// WebSocket framing (RFC 6455) as the server side of the plain port speaks it once the upgrade is
// done: the clients' frames read as their bytes arrive (each must be masked; the payload is unmasked
// straight into the message it belongs to, so a frame of any size needs no buffer of its own), and
// the server's unmasked frames written as a header beside the payload.
#pragma once

#include <boost/beast/websocket/error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace datacentre {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// The longest header of a server frame: two bytes and a 64-bit length.
inline constexpr std::size_t kMaxServerHeaderBytes = 10;

// XORs `size` bytes at `data` with the four-byte masking key, starting at byte `phase` of the key
// (the payload's offset modulo 4); eight bytes at a time. Masking and unmasking are the same.
void ApplyMask(char* data, std::size_t size, const unsigned char (&key)[4], unsigned phase);

// Writes the header of one final, unmasked frame of `opcode` carrying `length` bytes into `out` and
// returns its size: a 7-bit length below 126 bytes, 16-bit up to 65535, 64-bit beyond. A client's
// header is the same with the mask bit (0x80 of the second byte) set and its key after it.
std::size_t ServerFrameHeader(Opcode opcode, std::uint64_t length,
                              unsigned char (&out)[kMaxServerHeaderBytes]);

// A whole control frame: its header and payload (at most 125 bytes).
std::string ServerControlFrame(Opcode opcode, std::string_view payload);
// The close frame with `code`; none at all for 1005 ("no status"), as a close without a code
// is answered.
std::string ServerCloseFrame(std::uint16_t code);

// A close code a peer may send (1000-1003, 1007-1014, 3000-4999).
bool IsValidCloseCode(std::uint16_t code);

// Reads one client's frames. Owned by its connection, used on its thread.
class ClientFrameReader {
 public:
  enum class Event {
    kNeedMore,  // every byte given was taken and nothing is complete yet
    kMessage,   // a whole text or binary message: TakeMessage
    kPing,      // a ping: control() is its payload, to be sent back in a pong
    kClose,     // the client's close frame: close_code(); nothing after it is read
    kFailed,    // the client broke the protocol: error(); nothing after it is read
  };

  explicit ClientFrameReader(std::size_t max_message) : max_message_(max_message) {}

  // Reads from the front of the `size` bytes at `data` until it has something to report, and sets
  // `*used` to the bytes taken. A frame header that has not all come is left for the next call
  // with more bytes; payload bytes are taken as they come. Pongs are taken silently.
  Event Read(const char* data, std::size_t size, std::size_t* used);

  // After kMessage: the message, which the reader lets go of, and whether it was text.
  std::string TakeMessage();
  bool text() const { return text_; }
  // After kPing: its payload.
  const std::string& control() const { return control_; }
  // After kClose: the code the client gave, 1005 when it gave none.
  std::uint16_t close_code() const { return close_code_; }
  // After kFailed: what was wrong, and the close code that says so to the client.
  boost::beast::websocket::error error() const { return error_; }
  std::uint16_t failure_close_code() const;

 private:
  Event Fail(boost::beast::websocket::error error);
  // A complete control frame in control_.
  Event TakeControlFrame();

  const std::size_t max_message_;
  bool done_ = false;         // a close or a failure has been reported
  bool in_frame_ = false;     // a header has been read, its payload not all of it yet
  bool in_message_ = false;   // a fragmented message is being put together
  unsigned char opcode_ = 0;  // the current frame's
  bool fin_ = false;
  std::uint64_t remaining_ = 0;  // of the current frame's payload
  unsigned char mask_[4] = {};
  unsigned mask_phase_ = 0;  // which byte of the mask the next payload byte takes
  bool text_ = false;
  std::string message_;
  std::string control_;
  std::uint16_t close_code_ = 1005;
  boost::beast::websocket::error error_{};
};

}  // namespace datacentre
