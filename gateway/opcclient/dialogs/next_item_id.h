// The item ID that Duplicate gives the next copy of an item.
#pragma once

#include <string>
#include <string_view>

namespace opcclient::dialogs {

// Trailing decimal digits go up by one (keeping their width when they start with "0"); an ID
// without them gets "0" appended; an empty ID stays empty. For a bit item (`bit`) the digits after
// the last dot count 00 to 15, and after 15 the number before the dot goes up and the bit is 00.
std::string NextItemId(std::string_view itemId, bool bit);

// The item ID of the word that holds bit item `itemId`: the ID without its last dot and what
// follows; empty when it has no dot.
std::string BitWordId(std::string_view itemId);

}  // namespace opcclient::dialogs
