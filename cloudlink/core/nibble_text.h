// Nibble text: bytes written as two printable characters each (high four bits, then low four bits,
// each added to a base character). The wire pair carries compressed message payloads; the file
// pair carries the tag lines of the hash-table file. Both programs must use the same pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cloudlink {

using Bytes = std::vector<std::uint8_t>;

struct NibbleBasePair {
  char first;
  char second;
};

// 'A'..'P' then 'a'..'p': printable, no white space, no "$", none of the separators | ~ ^ , ? and
// nothing XML must escape.
inline constexpr NibbleBasePair kWireBasePair{'A', 'a'};
// Same first base, different second base ('g'..'v'), as the two pairs must be told apart.
inline constexpr NibbleBasePair kFileBasePair{'A', 'g'};

std::string NibbleEncode(std::string_view bytes, NibbleBasePair pair);
std::string NibbleEncode(const Bytes& bytes, NibbleBasePair pair);

// Each pair of characters gives one byte; a trailing odd character is ignored. Characters outside
// the pair's range are not rejected: the arithmetic is kept to 8 bits as the sender's peers do.
Bytes NibbleDecode(std::string_view text, NibbleBasePair pair);

}  // namespace cloudlink
