/*
 * Builds a complete masked frame in one buffer: header, key, then the payload XORed with that key.
 * Each BuildFrame call draws one key from the caller's CMaskingKeySource, which advances its
 * generator.
 */
#include "cloudlink/core/frame_encoder.h"

namespace cloudlink {

CMaskingKeySource::CMaskingKeySource() {
  std::random_device device;
  std::seed_seq entropy{device(), device(), device(), device()};
  engine_ = decltype(engine_)(entropy);
}

MaskingKey CMaskingKeySource::NextKey() {
  const std::uint32_t value = engine_();
  // Lowest byte first: 0x11223344 yields the key 44 33 22 11.
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes BuildFrame(Opcode opcode, std::string_view payload, CMaskingKeySource& keys) {
  const std::uint64_t n = payload.size();
  Bytes frame;
  // 14 is the largest overhead: 2 header bytes, 8 of extended length and 4 of key.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (n < 126) {
    frame.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<std::uint8_t>(n >> 8));
    frame.push_back(static_cast<std::uint8_t>(n));
  } else {
    frame.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  const MaskingKey key = keys.NextKey();
  frame.insert(frame.end(), key.begin(), key.end());
  // The key index restarts at 0 with the payload, so byte 5 uses key[1].
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]));
  return frame;
}

}  // namespace cloudlink
