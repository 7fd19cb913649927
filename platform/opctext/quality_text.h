// An OPC quality word as text and as the number the gateway uploads. One table of the OPC quality
// statuses serves both ways of showing a quality: the gateway's item texts ("Good",
// "Bad (Not Connected)") and the tools' diagnostic text ("0xC0(good)", "0x08(bad: not connected)").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opctext {

inline constexpr uint16_t kQualityGood = 192;
inline constexpr uint16_t kQualityOutOfService = 0x1C;

// Quality as the gateway's item list shows it. The two limit bits do not count ("Good" for 0xC1); a
// status that is not in the OPC table, and every item that is not valid, gives "No Value".
std::string_view QualityText(bool valid, uint16_t quality);

// The quality code that the gateway uploads: `quality` without its limit bits. An item that is not
// valid has no live quality, so it reports 0x1C (Bad, out of service), the quality a reset item
// carries; the uplink only compares the code with 192 (Good) and forwards it.
uint16_t QualityCode(bool valid, uint16_t quality);

// The whole word for diagnostics: its code, the status and any limit, e.g. "0xC0(good)",
// "0x08(bad: not connected)", "0x41(uncertain, low limit)"; a status outside the table is named by
// its quality bits alone ("bad", "uncertain", "good", "invalid").
std::string FormatQuality(uint16_t quality);

}  // namespace opctext
