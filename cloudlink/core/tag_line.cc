/*
 * Writes a server's numbered items as encoded tag lines and reads such lines back. BuildTagList
 * numbers the items through ForEachNumberedItem and encodes each with EncodeTagLine; on the way
 * back SplitTagList cuts the text and DecodeTagLine takes a line apart. Decoding leans on the
 * short name being derived from the item ID, so ShortNameOf must give the same result on both
 * sides.
 */
#include "cloudlink/core/tag_line.h"

#include <algorithm>
#include <charconv>

#include "cloudlink/core/nibble_text.h"

namespace cloudlink {

namespace {

// from_chars accepts a valid start of the text, so the end must be compared too: "7x" fails, as do
// an empty text and a number too large for Number.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ShortNameOf(std::string_view itemId) {
  const std::size_t dot = itemId.rfind('.');
  return std::string(dot == std::string_view::npos ? itemId : itemId.substr(dot + 1));
}

std::string ElementNameOf(std::string_view progId) {
  std::string name(progId);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string EncodeTagLine(int number, std::string_view itemId, unsigned type) {
  std::string line = std::to_string(number);
  line += ',';
  line += itemId;
  line += ',';
  line += ShortNameOf(itemId);
  line += ',';
  line += std::to_string(type);
  return NibbleEncode(line, kFileBasePair);
}

std::optional<TagLine> DecodeTagLine(std::string_view encoded) {
  const Bytes bytes = NibbleDecode(encoded, kFileBasePair);
  const std::string_view line(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t first = line.find(',');
  const std::size_t last = line.rfind(',');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  TagLine tag;
  if (!ParseWhole(line.substr(0, first), tag.number)) return std::nullopt;
  if (!ParseWhole(line.substr(last + 1), tag.type) || tag.type > 0xFFFF) return std::nullopt;
  // Between them: itemId "," shortName. Take the comma behind which the short name of what is in
  // front of it follows; for ordinary IDs that is the only comma there.
  const std::string_view middle = line.substr(first + 1, last - first - 1);
  std::size_t split = std::string_view::npos;
  for (std::size_t comma = middle.find(','); comma != std::string_view::npos; comma = middle.find(',', comma + 1)) {
    // The first comma is kept as the fallback when no short name matches.
    if (split == std::string_view::npos) split = comma;
    // For item ID "a.b,c" the middle is "a.b,c,b,c": at the first comma "b" differs from "c,b,c",
    // at the second "b,c" matches.
    if (ShortNameOf(middle.substr(0, comma)) == middle.substr(comma + 1)) {
      split = comma;
      break;
    }
  }
  if (split == std::string_view::npos) return std::nullopt;
  tag.itemId.assign(middle.substr(0, split));
  tag.shortName.assign(middle.substr(split + 1));
  return tag;
}

std::string BuildTagList(const IServerView& server) {
  std::string list;
  ForEachNumberedItem(server, [&](int number, const IItemView& item) {
    list += "\n\t";
    list += EncodeTagLine(number, item.ItemId(), item.EffectiveType());
  });
  list += "\r\t\t";
  return list;
}

std::vector<std::string> SplitTagList(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  bool first = true;
  for (;;) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Goes by position, not by a check for the tab; the first line is spared because trimming
    // already took its line feed and tab.
    if (!first && !line.empty()) line.remove_prefix(1);
    // A carriage return before the line feed (files edited on Windows) is not part of the line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    first = false;
    // Text after the last line feed is a line too, so a feed at the very end adds an empty one.
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace cloudlink
