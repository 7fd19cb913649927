/*
 * Turns a quality word into the item list's text, an upload code or a diagnostic text. Both texts
 * search one table by the status bits. For a status that is not listed, the item text gives up
 * with "No Value", while the diagnostic text falls back to the two quality bits; only the
 * diagnostic text names the limit.
 */
#include "platform/opctext/quality_text.h"

#include <cstdio>

namespace opctext {
namespace {

constexpr uint16_t kStatusMask = 0xFC;  // quality and substatus, without the limit bits
constexpr uint16_t kQualityMask = 0xC0;
constexpr uint16_t kLimitMask = 0x03;

// The statuses of the OPC DA quality word, each with the text of the gateway's item list and the
// shorter one of the diagnostic tools.
struct QualityStatus {
  uint16_t status;
  std::string_view itemText;
  std::string_view diagnosticText;
};

constexpr QualityStatus kStatuses[] = {
    {0x00, "Bad", "bad"},
    {0x04, "Bad (Configuration Error)", "bad: configuration error"},
    {0x08, "Bad (Not Connected)", "bad: not connected"},
    {0x0C, "Bad (Device Failure)", "bad: device failure"},
    {0x10, "Bad (Sensor Failure)", "bad: sensor failure"},
    {0x14, "Bad (Last Known Value)", "bad: last known value"},
    {0x18, "Bad (Communications Failed)", "bad: communication failure"},
    {0x1C, "Bad (Out of Service)", "bad: out of service"},
    {0x40, "Uncertain", "uncertain"},
    {0x44, "Uncertain (Last Useable Value)", "uncertain: last usable value"},
    {0x50, "Uncertain (Sensor Not Accurate)", "uncertain: sensor not accurate"},
    {0x54, "Uncertain (Engineering Units Exceeded)", "uncertain: units exceeded"},
    {0x58, "Uncertain (Sub-Normal)", "uncertain: sub-normal"},
    {0xC0, "Good", "good"},
    {0xD8, "Good (Local Override)", "good: local override"},
};

// Returns null for a status that is not listed. The mask also drops the high byte: 0x1234 becomes
// 0x34, which has no row.
const QualityStatus* FindStatus(uint16_t quality) {
  for (const QualityStatus& s : kStatuses) {
    if (s.status == (quality & kStatusMask)) return &s;
  }
  return nullptr;
}

}  // namespace

std::string_view QualityText(bool valid, uint16_t quality) {
  const QualityStatus* status = valid ? FindStatus(quality) : nullptr;
  return status ? status->itemText : "No Value";
}

uint16_t QualityCode(bool valid, uint16_t quality) {
  if (!valid) return kQualityOutOfService;
  // For example 0xC1 becomes 0xC0, which is 192.
  return static_cast<uint16_t>(quality & kStatusMask);
}

std::string FormatQuality(uint16_t quality) {
  std::string text;
  if (const QualityStatus* status = FindStatus(quality)) {
    text = status->diagnosticText;
  } else {
    // An unlisted 0x48 still has quality bits 0x40, so it reads "uncertain"; 0x80 matches no case
    // and reads "invalid".
    switch (quality & kQualityMask) {
      case 0x00: text = "bad"; break;
      case 0x40: text = "uncertain"; break;
      case 0xC0: text = "good"; break;
      default: text = "invalid"; break;
    }
  }
  // Limit bits of 0 mean no limit and add nothing.
  switch (quality & kLimitMask) {
    case 0x01: text += ", low limit"; break;
    case 0x02: text += ", high limit"; break;
    case 0x03: text += ", constant"; break;
  }
  char code[16];
  // Prints the whole word, high byte included, with at least two digits. The longest result,
  // "0xFFFF", fits the buffer easily.
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(quality));
  return std::string(code) + "(" + text + ")";
}

}  // namespace opctext
