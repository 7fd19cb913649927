#include "tools/opccli/value_text.h"

#include <gtest/gtest.h>

#include "platform/com/variant.h"

namespace opccli {
namespace {

// What is typed on the command line, shown again as opccli prints it.
TEST(ValueText, ParsesTypedValues) {
  struct Case {
    const char* text;
    VARTYPE type;
    HRESULT result;
    const char* shown;  // FormatValue of the parsed value
  } cases[] = {
      {"12.5", VT_R8, S_OK, "12.5"},
      {"-3", VT_I2, S_OK, "-3"},
      {"70000", VT_I2, DISP_E_OVERFLOW, nullptr},
      {"1e3", VT_R4, S_OK, "1000"},
      {"abc", VT_R8, DISP_E_TYPEMISMATCH, nullptr},
      {"true", VT_BOOL, S_OK, "true"},
      {"OFF", VT_BOOL, S_OK, "false"},
      {"1", VT_BOOL, S_OK, "true"},
      {"yes please", VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
      {"\xE6\xB8\xA9\xE5\xBA\xA6", VT_BSTR, S_OK, "\"\xE6\xB8\xA9\xE5\xBA\xA6\""},
      {"7", VT_EMPTY, S_OK, "\"7\""},  // no known type: the server converts the text
      {"4000000000", VT_UI4, S_OK, "4000000000"},
      {"1", VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, nullptr},
  };
  for (const Case& c : cases) {
    com::Variant v;
    EXPECT_EQ(ParseValue(c.text, c.type, v.put()), c.result) << c.text;
    if (c.shown) {
      EXPECT_EQ(FormatValue(*v.get()), c.shown) << c.text;
      if (c.type != VT_EMPTY) {
        EXPECT_EQ(v.type(), c.type) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace opccli
