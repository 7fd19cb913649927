// The load generator's own WebSocket framing (RFC 6455) for plain ws: the upgrade request and the
// check of its reply, masked client frames written straight into a send buffer, and a reader that
// parses the server's frames in place in the bytes as they were read, without copying a payload
// (only a fragmented message is put together in a buffer of its own). No UTF-8 validation: the
// bench checks every message's content itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tools/datacentre/websocket_frames.h"

namespace datacentre_bench {

using Opcode = datacentre::Opcode;

// The upgrade request for `path` on `host`, offering the subprotocol "chat".
std::string UpgradeRequest(std::string_view host, std::string_view path, std::string_view key);

// The Sec-WebSocket-Accept value a server must answer `key` with: base64(SHA-1(key + GUID)).
std::string AcceptFor(std::string_view key);

// Where the reply's header ends (just past its blank line), or npos while it has not all come.
std::size_t UpgradeReplyEnd(std::string_view bytes);

// True when `header` (the reply up to its blank line) switches protocols for `key`: status 101,
// "Upgrade: websocket", "Connection: upgrade" and the matching Sec-WebSocket-Accept. Otherwise
// false with the reason in `error`.
bool CheckUpgradeReply(std::string_view header, std::string_view key, std::string* error);

// XORs `size` bytes at `data` with the four-byte masking key (first byte of the key is the most
// significant byte of `mask`).
void Mask(char* data, std::size_t size, std::uint32_t mask);

// Appends one final client frame of `opcode` whose payload is the pieces one after the other,
// masked with `mask`: 7-bit length below 126 bytes, 16-bit up to 65535, 64-bit beyond.
void AppendClientFrame(std::string* out, Opcode opcode,
                       std::initializer_list<std::string_view> pieces, std::uint32_t mask);

// Reads the server's frames out of a byte buffer. Owned by one connection, used on its thread.
class ServerFrameReader {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // A whole text or binary message; the view lasts until the call returns.
    virtual void OnMessage(std::string_view message) = 0;
    virtual void OnPing(std::string_view payload) = 0;
    // The server's close frame: its status code (1005 when it gave none) and reason.
    virtual void OnClose(std::uint16_t code, std::string_view reason) = 0;
  };

  enum class Result {
    kNeedMore,  // every complete frame was handled; the rest is the start of a frame
    kClosed,    // a close frame came: nothing after it is read
    kFailed,    // a frame broke the protocol: error() says how
  };

  explicit ServerFrameReader(std::size_t max_message) : max_message_(max_message) {}

  // Handles every complete frame at the front of `bytes` and sets `*used` to the bytes they took.
  // `*needed` is then the size of the whole next frame when its header has come (0 otherwise), so
  // a caller can make room for it. After kClosed or kFailed the reader takes nothing more.
  Result Read(std::string_view bytes, Handler& handler, std::size_t* used, std::size_t* needed);

  const std::string& error() const { return error_; }

 private:
  Result Fail(std::string what);

  const std::size_t max_message_;
  bool in_fragmented_message_ = false;
  std::string fragments_;  // the parts of a fragmented message so far
  bool done_ = false;
  std::string error_;
};

}  // namespace datacentre_bench
