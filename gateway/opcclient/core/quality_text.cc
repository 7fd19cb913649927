/*
 * Reduces a quality to its status bits and gives it as text or as a number, once the valid flag
 * has been checked.
 */
#include "gateway/opcclient/core/quality_text.h"

namespace opcclient::core {

std::string_view QualityText(bool valid, uint16_t quality) {
  if (!valid) return "No Value";
  // The mask clears the two low bits and the high byte: 0xC1 becomes 0xC0, which is 192.
  switch (quality & 0xFC) {
    case 0: return "Bad";
    case 4: return "Bad (Configuration Error)";
    case 8: return "Bad (Not Connected)";
    case 12: return "Bad (Device Failure)";
    case 16: return "Bad (Sensor Failure)";
    case 20: return "Bad (Last Known Value)";
    case 24: return "Bad (Communications Failed)";
    case 28: return "Bad (Out of Service)";
    case 64: return "Uncertain";
    case 68: return "Uncertain (Last Useable Value)";
    case 80: return "Uncertain (Sensor Not Accurate)";
    case 84: return "Uncertain (Engineering Units Exceeded)";
    case 88: return "Uncertain (Sub-Normal)";
    case 192: return "Good";
    case 216: return "Good (Local Override)";
    default: return "No Value";
  }
}

uint16_t QualityCode(bool valid, uint16_t quality) {
  if (!valid) return kQualityOutOfService;
  // Codes outside the table above pass through: 0xC4 gives 196 here but "No Value" as text.
  return static_cast<uint16_t>(quality & 0xFC);
}

}  // namespace opcclient::core
