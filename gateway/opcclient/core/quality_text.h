// Quality of an item as text (item list) and as the number that is uploaded.
#pragma once

#include <cstdint>
#include <string_view>

namespace opcclient::core {

// Quality as the item list shows it. The two limit bits do not count ("Good" for 0xC1); a quality
// that is not in the OPC table, and every item that is not valid, gives "No Value".
std::string_view QualityText(bool valid, uint16_t quality);

// The quality code that the uplink sends: `quality` without its limit bits. An item that is not
// valid has no live quality, so it reports 0x1C (Bad, out of service), the quality a reset item
// carries; the uplink only compares the code with 192 (Good) and forwards it.
uint16_t QualityCode(bool valid, uint16_t quality);

inline constexpr uint16_t kQualityGood = 192;
inline constexpr uint16_t kQualityOutOfService = 0x1C;

}  // namespace opcclient::core
