// The lines of the tag hash-table file: per numbered item "number,itemId,shortName,type" in
// nibble text with the file base pair, one line per item in a server's tag list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudlink/core/project_view.h"

namespace cloudlink {

struct TagLine {
  int number = 0;          // the item number (the receiver's tagId)
  std::string itemId;      // the receiver's longName
  std::string shortName;   // the receiver's tagName
  unsigned type = 0;       // VARTYPE
};

// The part of the item ID after its last "."; the whole ID when it has none.
std::string ShortNameOf(std::string_view itemId);

// The element name of a server connection: its progId with every "." replaced by "_".
std::string ElementNameOf(std::string_view progId);

// Lines are stored whole, however long the item ID is.
std::string EncodeTagLine(int number, std::string_view itemId, unsigned type);

// Decodes one line as the receiver reads it. Fails for lines that are not four fields with a
// number first and a type last. An item ID that itself contains "," is recovered by the short
// name that must follow it.
std::optional<TagLine> DecodeTagLine(std::string_view encoded);

// A connection's tag list as the gateway writes it into the element: "\n\t" before each encoded
// line, "\r\t\t" after the last (or alone when the connection has no numbered items).
std::string BuildTagList(const IServerView& server);

// The encoded lines of an element's text as read back (white space trimmed at both ends): cut at
// line feeds, dropping the first character (the tab) of every line after the first.
std::vector<std::string> SplitTagList(std::string_view text);

}  // namespace cloudlink
