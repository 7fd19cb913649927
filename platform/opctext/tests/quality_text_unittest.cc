// Both forms of a quality word from the one table of statuses: the gateway's item text and the
// tools' diagnostic text, and the code the gateway uploads.
#include <gtest/gtest.h>

#include "platform/opctext/quality_text.h"

namespace opctext {
namespace {

TEST(QualityText, EveryStatusInBothForms) {
  const struct {
    uint16_t quality;
    const char* itemText;
    const char* diagnosticText;
  } cases[] = {
      {0x00, "Bad", "0x00(bad)"},
      {0x04, "Bad (Configuration Error)", "0x04(bad: configuration error)"},
      {0x08, "Bad (Not Connected)", "0x08(bad: not connected)"},
      {0x0C, "Bad (Device Failure)", "0x0C(bad: device failure)"},
      {0x10, "Bad (Sensor Failure)", "0x10(bad: sensor failure)"},
      {0x14, "Bad (Last Known Value)", "0x14(bad: last known value)"},
      {0x18, "Bad (Communications Failed)", "0x18(bad: communication failure)"},
      {0x1C, "Bad (Out of Service)", "0x1C(bad: out of service)"},
      {0x40, "Uncertain", "0x40(uncertain)"},
      {0x44, "Uncertain (Last Useable Value)", "0x44(uncertain: last usable value)"},
      {0x50, "Uncertain (Sensor Not Accurate)", "0x50(uncertain: sensor not accurate)"},
      {0x54, "Uncertain (Engineering Units Exceeded)", "0x54(uncertain: units exceeded)"},
      {0x58, "Uncertain (Sub-Normal)", "0x58(uncertain: sub-normal)"},
      {0xC0, "Good", "0xC0(good)"},
      {0xD8, "Good (Local Override)", "0xD8(good: local override)"},
      // The limit bits: the item text leaves them out, the diagnostic text names them.
      {0xC1, "Good", "0xC1(good, low limit)"},
      {0xDA, "Good (Local Override)", "0xDA(good: local override, high limit)"},
      {0x1F, "Bad (Out of Service)", "0x1F(bad: out of service, constant)"},
      // Not in the table: the diagnostic text falls back on the quality bits.
      {0x48, "No Value", "0x48(uncertain)"},
      {0x80, "No Value", "0x80(invalid)"},
      {0xFFFF, "No Value", "0xFFFF(good, constant)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QualityText(true, c.quality), c.itemText) << c.quality;
    EXPECT_EQ(FormatQuality(c.quality), c.diagnosticText) << c.quality;
  }
  EXPECT_EQ(QualityText(false, 0xC0), "No Value");
}

TEST(QualityText, CodeDropsLimitBits) {
  EXPECT_EQ(QualityCode(true, 0xC1), 192);
  EXPECT_EQ(QualityCode(true, 0x57), 0x54);
  EXPECT_EQ(QualityCode(false, 0xC0), kQualityOutOfService);  // never "good" for a dead item
}

}  // namespace
}  // namespace opctext
