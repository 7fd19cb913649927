// Server-to-client WebSocket frames (RFC 6455), decoded by their length fields: bytes are appended
// as they arrive, whatever the read boundaries, and complete frames are taken off the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloudlink/core/frame_encoder.h"

namespace cloudlink {

enum class FrameError {
  kNone,
  kMasked,          // the server must not mask
  kUnknownOpcode,   // reserved opcodes, or reserved bits set without an extension
  kBadControl,      // a control frame that is fragmented or longer than 125 bytes
  kTooLong,         // the declared payload is above the decoder's limit
};

struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::kText;
  std::string payload;
};

class CFrameDecoder {
 public:
  explicit CFrameDecoder(std::size_t maxPayload) : maxPayload_(maxPayload) {}

  void Append(std::string_view bytes);

  enum class Result { kFrame, kNeedMore, kError };
  // Takes the next complete frame off the front. After kError the decoder stays in error until
  // Reset: nothing behind a broken frame can be trusted.
  Result Next(Frame& frame);

  FrameError error() const { return error_; }
  void Reset();

 private:
  std::size_t maxPayload_;
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of buffer_ not consumed yet
  FrameError error_ = FrameError::kNone;
};

const char* DescribeFrameError(FrameError error);

}  // namespace cloudlink
