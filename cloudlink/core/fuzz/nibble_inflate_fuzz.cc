// A compressed payload as the receiver decodes it: nibble text with the wire pair, then inflate.
// zlib is not instrumented, so the first byte may supply a zlib header and choose raw input,
// which lets the fuzzer reach the inflate paths instead of stopping at the header check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/zlib_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cloudlink;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  if (mode & 1) {
    text.assign(rest);  // nibble text as it arrives
  } else {
    std::string raw = (mode & 2) ? std::string("\x78\xDA", 2) : std::string();
    raw.append(rest);
    text = NibbleEncode(raw, kWireBasePair);
    const Bytes back = NibbleDecode(text, kWireBasePair);
    if (std::string(back.begin(), back.end()) != raw) std::abort();
  }
  const DecompressResult result = DecompressText(NibbleDecode(text, kWireBasePair), 1 << 20);
  if (!result.ok && !result.text.empty()) std::abort();
  // Whatever inflates must deflate and inflate back to itself.
  if (result.ok) {
    const CompressResult again = CompressText(result.text, 9);
    if (!again.ok || DecompressText(again.bytes, 1 << 20).text != result.text) std::abort();
  }
  return 0;
}
