// Client-to-server WebSocket frames (RFC 6455): always masked, with a fresh masking key per frame.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "cloudlink/core/nibble_text.h"

namespace cloudlink {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

using MaskingKey = std::array<std::uint8_t, 4>;

// Source of masking keys. One per connection object; not shared between threads.
class CMaskingKeySource {
 public:
  CMaskingKeySource();
  virtual ~CMaskingKeySource() = default;
  virtual MaskingKey NextKey();

 private:
  std::mt19937 engine_;
};

// One final frame with the given opcode. Payloads below 126 bytes use the 7-bit length, up to
// 65535 the 16-bit form, anything longer the 64-bit form.
Bytes BuildFrame(Opcode opcode, std::string_view payload, CMaskingKeySource& keys);

// One final text frame carrying the message text.
inline Bytes BuildTextFrame(std::string_view text, CMaskingKeySource& keys) {
  return BuildFrame(Opcode::kText, text, keys);
}

}  // namespace cloudlink
