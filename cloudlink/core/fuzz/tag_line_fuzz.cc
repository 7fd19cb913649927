// An element's text of the hash-table file as the receiver reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloudlink/core/tag_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cloudlink;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : SplitTagList(text)) {
    const auto tag = DecodeTagLine(line);
    if (!tag) continue;
    // A decoded line encodes back to a line that decodes the same.
    const auto again = DecodeTagLine(EncodeTagLine(tag->number, tag->itemId, tag->type));
    if (!again || again->itemId != tag->itemId || again->number != tag->number || again->type != tag->type)
      std::abort();
  }
  return 0;
}
