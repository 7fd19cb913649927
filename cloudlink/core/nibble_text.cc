/*
 * Converts between bytes and two-character text by plain arithmetic on the base pair, without
 * tables or state; decoding with the pair used for encoding gives the bytes back.
 */
#include "cloudlink/core/nibble_text.h"

namespace cloudlink {

namespace {

template <typename Range>
std::string EncodeRange(const Range& bytes, NibbleBasePair pair) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    // With the wire pair, 0x4B becomes "El": 'A' + 4, then 'a' + 11.
    text.push_back(static_cast<char>((b >> 4) + static_cast<unsigned char>(pair.first)));
    text.push_back(static_cast<char>((b & 0x0F) + static_cast<unsigned char>(pair.second)));
  }
  return text;
}

}  // namespace

std::string NibbleEncode(std::string_view bytes, NibbleBasePair pair) { return EncodeRange(bytes, pair); }

std::string NibbleEncode(const Bytes& bytes, NibbleBasePair pair) { return EncodeRange(bytes, pair); }

Bytes NibbleDecode(std::string_view text, NibbleBasePair pair) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const unsigned high = static_cast<unsigned char>(text[i]) - static_cast<unsigned char>(pair.first);
    const unsigned low = static_cast<unsigned char>(text[i + 1]) - static_cast<unsigned char>(pair.second);
    // A character below its base wraps to a large unsigned value; the masks still leave one byte,
    // so bad input gives wrong bytes, not a failure.
    bytes.push_back(static_cast<std::uint8_t>(((high << 4) | (low & 0x0F)) & 0xFF));
  }
  return bytes;
}

}  // namespace cloudlink
