// zlib compression of message payloads: the gateway deflates its data messages at level 9, the
// receiver inflates them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cloudlink/core/nibble_text.h"

namespace cloudlink {

// Inflated messages never need more than this; a payload that would inflate further is refused
// rather than allowed to eat the machine's memory.
inline constexpr std::size_t kMaxInflatedBytes = 64u * 1024 * 1024;

struct CompressResult {
  bool ok = false;
  Bytes bytes;
  std::string error;  // set when !ok
};

struct DecompressResult {
  bool ok = false;
  std::string text;
  std::string error;  // set when !ok
};

// A zlib stream (RFC 1950, default window and memory) of the text's bytes.
CompressResult CompressText(std::string_view text, int level);

// Inflates a complete zlib stream. Fails for anything that is not one whole stream, and for output
// larger than maxBytes.
DecompressResult DecompressText(const Bytes& bytes, std::size_t maxBytes = kMaxInflatedBytes);

}  // namespace cloudlink
