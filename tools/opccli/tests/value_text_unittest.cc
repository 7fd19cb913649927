#include "tools/opccli/value_text.h"

#include <gtest/gtest.h>

#include "idl/opcerror.h"
#include "platform/com/variant.h"

namespace opccli {
namespace {

com::Variant Of(VARTYPE type, auto set) {
  com::Variant v;
  v->vt = type;
  set(*v.get());
  return v;
}

TEST(ValueText, FormatsEveryScalarType) {
  struct Case {
    com::Variant value;
    const char* text;
  } cases[] = {
      {com::Variant(), "(empty)"},
      {com::Variant::FromDouble(12.5), "12.5"},
      {com::Variant::FromDouble(0.1), "0.1"},
      {Of(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), "0.1"},
      {com::Variant::FromLong(-42), "-42"},
      {Of(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), "4000000000"},
      {Of(VT_I1, [](VARIANT& v) { v.cVal = -5; }), "-5"},
      {Of(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), "200"},
      {Of(VT_I8, [](VARIANT& v) { v.llVal = -9000000000LL; }), "-9000000000"},
      {Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), "true"},
      {Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), "false"},
      {com::Variant::FromString(L"\x6E29\x5EA6 ok"), "\"\xE6\xB8\xA9\xE5\xBA\xA6 ok\""},
      {com::Variant::FromString(L""), "\"\""},
      {Of(VT_DATE, [](VARIANT& v) { v.date = 45413.5; }), "2024-05-01 12:00:00"},
      {Of(VT_ERROR, [](VARIANT& v) { v.scode = OPC_E_BADRIGHTS; }),
       "(error 0xC0040006 (OPC_E_BADRIGHTS: the item's access rights do not allow this))"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(*c.value.get()), c.text);
}

TEST(ValueText, FormatsArrays) {
  com::SafeArray numbers(VT_I4, 3);
  {
    com::SafeArrayData<LONG> data(numbers.get());
    data[0] = 1;
    data[1] = -2;
    data[2] = 3;
  }
  com::Variant v = com::Variant::FromArray(VT_I4, numbers.detach());
  EXPECT_EQ(FormatValue(*v.get()), "[1, -2, 3]");

  com::SafeArray strings(VT_BSTR, 2);
  {
    com::SafeArrayData<BSTR> data(strings.get());
    data[0] = SysAllocString(L"a");
    data[1] = SysAllocString(L"\x6E29");
  }
  com::Variant s = com::Variant::FromArray(VT_BSTR, strings.detach());
  EXPECT_EQ(FormatValue(*s.get()), "[\"a\", \"\xE6\xB8\xA9\"]");

  com::Variant empty = com::Variant::FromArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 0));
  EXPECT_EQ(FormatValue(*empty.get()), "[]");

  com::Variant big = com::Variant::FromArray(VT_UI1, SafeArrayCreateVector(VT_UI1, 0, 100));
  EXPECT_NE(FormatValue(*big.get()).find("... 100 elements]"), std::string::npos);
}

TEST(ValueText, QualityTimestampAndResult) {
  EXPECT_EQ(FormatQuality(0xC0), "0xC0(good)");
  EXPECT_EQ(FormatQuality(0x08), "0x08(bad: not connected)");
  EXPECT_EQ(FormatQuality(0x41), "0x41(uncertain, low limit)");
  EXPECT_EQ(FormatQuality(0xDA), "0xDA(good: local override, high limit)");
  EXPECT_EQ(FormatQuality(0x80), "0x80(invalid)");

  SYSTEMTIME t{2024, 5, 3, 1, 12, 34, 56, 789};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
  EXPECT_EQ(FormatTimestamp(ft), "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(FormatTimestamp(FILETIME{}), "-");

  EXPECT_EQ(FormatResult(OPC_E_UNKNOWNITEMID), "0xC0040007 (OPC_E_UNKNOWNITEMID: unknown item ID)");
  EXPECT_EQ(FormatResult(static_cast<HRESULT>(0xC0049999)).substr(0, 10), "0xC0049999");
  EXPECT_EQ(FormatType(VT_ARRAY | VT_R8), "VT_ARRAY|VT_R8");
}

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
