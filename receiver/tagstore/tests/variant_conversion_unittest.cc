/*
 * Checks both directions between tag text and VARIANT. ValueTextToVariant is tried with the
 * supported types and with input it must turn into VT_EMPTY. ClientWriteText is given hand-built
 * variants, as a client's write would deliver them, and its text is compared.
 */
#include "receiver/tagstore/variant_conversion.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <limits>

namespace tagstore {
namespace {

// Takes over the variant it is given and frees its string on leaving the scope, also after a
// failed ASSERT. It must not be copied, since both copies would free the same BSTR.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  explicit ScopedVariant(VARIANT from) : v(from) {}
  ~ScopedVariant() { VariantClear(&v); }
};

TEST(ValueTextToVariantTest, EachDeclaredTypeGivesItsVariant) {
  {
    // 70000 does not fit in 16 bits: 70000 - 65536 = 4464.
    ScopedVariant r(ValueTextToVariant("70000", VT_I2));
    EXPECT_EQ(r.v.vt, VT_I2);
    EXPECT_EQ(r.v.iVal, 4464);
  }
  {
    ScopedVariant r(ValueTextToVariant("-1", VT_UI2));
    EXPECT_EQ(r.v.vt, VT_UI2);
    EXPECT_EQ(r.v.uiVal, 65535);
  }
  {
    ScopedVariant r(ValueTextToVariant("4000000000", VT_UI4));
    EXPECT_EQ(r.v.vt, VT_UI4);
    EXPECT_EQ(r.v.ulVal, 4000000000u);
  }
  {
    ScopedVariant r(ValueTextToVariant("-9223372036854775808", VT_I8));
    EXPECT_EQ(r.v.vt, VT_I8);
    EXPECT_EQ(r.v.llVal, std::numeric_limits<LONGLONG>::min());
  }
  {
    ScopedVariant r(ValueTextToVariant("-7", VT_I1));
    EXPECT_EQ(r.v.vt, VT_I1);
    EXPECT_EQ(r.v.cVal, -7);
  }
  {
    ScopedVariant r(ValueTextToVariant("2.5", VT_R4));
    EXPECT_EQ(r.v.vt, VT_R4);
    EXPECT_EQ(r.v.fltVal, 2.5f);
  }
  {
    ScopedVariant r(ValueTextToVariant("12.34567", VT_R8));
    EXPECT_EQ(r.v.vt, VT_R8);
    EXPECT_EQ(r.v.dblVal, 12.34567);
  }
  // Any non-zero number gives VARIANT_TRUE, which is -1; 255 is not carried over as a number.
  for (const char* text : {"1", "-1", "255"}) {
    ScopedVariant r(ValueTextToVariant(text, VT_BOOL));
    EXPECT_EQ(r.v.vt, VT_BOOL);
    EXPECT_EQ(r.v.boolVal, VARIANT_TRUE) << text;
  }
  {
    ScopedVariant r(ValueTextToVariant("0", VT_BOOL));
    EXPECT_EQ(r.v.boolVal, VARIANT_FALSE);
  }
  {
    ScopedVariant r(ValueTextToVariant("温度计 1", VT_BSTR));
    ASSERT_EQ(r.v.vt, VT_BSTR);
    EXPECT_STREQ(r.v.bstrVal, L"温度计 1");
  }
  // No type, VT_VARIANT, VT_DATE and an array of a supported type have no conversion, although "1"
  // itself is readable.
  for (int type : {0, 12, 7, VT_I4 | VT_ARRAY}) {
    ScopedVariant r(ValueTextToVariant("1", type));
    EXPECT_EQ(r.v.vt, VT_EMPTY) << type;
  }
  // The type is supported but the text holds no number; the result is empty rather than a VT_I4 of
  // 0.
  ScopedVariant r(ValueTextToVariant("abc", VT_I4));
  EXPECT_EQ(r.v.vt, VT_EMPTY);
}

TEST(ClientWriteTextTest, RecordsWhatTheClientWrote) {
  // The integer is 64 bits wide so that one column can hold 4000000000 as well as negative values.
  struct Case {
    VARTYPE type;
    LONGLONG integer;
    const char* text;
  };
  const Case integers[] = {{VT_I1, -5, "-5"}, {VT_UI1, 200, "200"}, {VT_I2, -300, "-300"}, {VT_UI2, 65000, "65000"},
                           {VT_I4, -70000, "-70000"}, {VT_UI4, 4000000000LL, "4000000000"}, {VT_INT, 12, "12"},
                           {VT_UINT, 13, "13"}, {VT_I8, -9000000000LL, "-9000000000"},
                           {VT_UI8, 9000000000LL, "9000000000"}};
  for (const Case& c : integers) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.type;
    // Clears all eight bytes before a narrower member is set, so reading the wrong width gives a
    // definite wrong answer: -5 stored as VT_I1 would read as 251 through a wider member.
    v.llVal = 0;
    switch (c.type) {
      case VT_I1: v.cVal = static_cast<CHAR>(c.integer); break;
      case VT_UI1: v.bVal = static_cast<BYTE>(c.integer); break;
      case VT_I2: v.iVal = static_cast<SHORT>(c.integer); break;
      case VT_UI2: v.uiVal = static_cast<USHORT>(c.integer); break;
      case VT_I4: v.lVal = static_cast<LONG>(c.integer); break;
      case VT_UI4: v.ulVal = static_cast<ULONG>(c.integer); break;
      case VT_INT: v.intVal = static_cast<INT>(c.integer); break;
      case VT_UINT: v.uintVal = static_cast<UINT>(c.integer); break;
      case VT_I8: v.llVal = c.integer; break;
      case VT_UI8: v.ullVal = static_cast<ULONGLONG>(c.integer); break;
    }
    EXPECT_EQ(ClientWriteText(v), c.text) << c.type;
  }
  // One variant is reused by overwriting vt, without VariantClear, because none of these types
  // owns memory. The string case below uses ScopedVariant instead.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = 0.1f;
  EXPECT_EQ(ClientWriteText(v), "0.1");
  v.vt = VT_R8;
  v.dblVal = 1234567.125;
  EXPECT_EQ(ClientWriteText(v), "1234567.125");
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  EXPECT_EQ(ClientWriteText(v), "-1");
  v.boolVal = VARIANT_FALSE;
  EXPECT_EQ(ClientWriteText(v), "0");
  v.vt = VT_EMPTY;
  EXPECT_EQ(ClientWriteText(v), "");
  v.vt = VT_DATE;
  v.date = 45000.5;  // 2023-03-15 12:00
  // Looks for the year alone, because the rest of the date's layout is up to Automation.
  EXPECT_NE(ClientWriteText(v).find("2023"), std::string::npos) << ClientWriteText(v);
  ScopedVariant s;
  s.v.vt = VT_BSTR;
  s.v.bstrVal = SysAllocString(L"写入 5");
  EXPECT_EQ(ClientWriteText(s.v), "写入 5");
}

}  // namespace
}  // namespace tagstore
