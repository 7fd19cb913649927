/*
 * Sends VARIANTs through FromVariant and back through ToVariant and checks that type and contents
 * survive. Scalars are compared by SameValue. For arrays the VariantValue in the middle is
 * examined too, since its bounds run in the opposite order to those given to SafeArrayCreate. The
 * last test covers arrays that arrive without contents or are refused on the way back.
 */
#include "platform/opctext/variant_conversion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/opctext/tests/scalar_variant.h"

namespace opctext {
namespace {

// The value bytes that `type` uses, compared as they are.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  // Narrow types compare only their own field, because the rest of the union may hold anything. A
  // new type narrower than eight bytes needs its own case, or the default would compare those
  // other bytes too.
  switch (a.vt) {
    case VT_EMPTY: return true;
    case VT_BSTR: return VarBstrCmp(a.bstrVal, b.bstrVal, LOCALE_INVARIANT, 0) == static_cast<HRESULT>(VARCMP_EQ);
    case VT_I1: return a.cVal == b.cVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_I4: case VT_ERROR: case VT_R4: return std::memcmp(&a.lVal, &b.lVal, 4) == 0;
    default: return std::memcmp(&a.llVal, &b.llVal, 8) == 0;  // R8, CY, DATE, UI8
  }
}

TEST(VariantConversion, ScalarsComeBackAsTheyWent) {
  const com::Variant cases[] = {
      com::Variant(),
      com::Variant::FromLong(-7),
      com::Variant::FromDouble(0.1),
      com::Variant::FromString(L"\x6CF5 1"),
      Of(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }),
      Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }),
      Of(VT_I1, [](VARIANT& v) { v.cVal = -5; }),
      Of(VT_UI8, [](VARIANT& v) { v.ullVal = 0xFFFFFFFFFFFFFFFFull; }),
      Of(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 12345; }),
      Of(VT_DATE, [](VARIANT& v) { v.date = 45413.5; }),
      Of(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }),
  };
  for (const com::Variant& value : cases) {
    com::Variant back;
    ASSERT_TRUE(ToVariant(FromVariant(*value.get()), back)) << value.type();
    EXPECT_TRUE(SameValue(*back.get(), *value.get())) << value.type();
  }
}

TEST(VariantConversion, ArraysKeepTheirBoundsAndElements) {
  SAFEARRAYBOUND bounds[] = {{2, 1}, {3, -1}};  // dimension 1 first, as SafeArrayCreate takes them
  SAFEARRAY* array = SafeArrayCreate(VT_I2, 2, bounds);
  {
    // The inner block ends the data access before the array goes into the Variant.
    com::SafeArrayData<SHORT> data(array);
    for (SHORT i = 0; i < 6; ++i) data[i] = static_cast<SHORT>(i - 3);
  }
  const com::Variant value = com::Variant::FromArray(VT_I2, array);
  const VariantValue picture = FromVariant(*value.get());
  ASSERT_TRUE(picture.arrayPresent);
  // The descriptor stores the last dimension first.
  EXPECT_EQ(picture.bounds, (std::vector<ArrayBound>{{3, -1}, {2, 1}}));
  // 2 x 3 elements of two bytes each.
  EXPECT_EQ(picture.elements.size(), 12u);

  com::Variant back;
  ASSERT_TRUE(ToVariant(picture, back));
  ASSERT_EQ(back.type(), VT_ARRAY | VT_I2);
  EXPECT_EQ(SafeArrayGetDim(back->parray), 2u);
  // Each expected bound differs from what lower held before the call, so a call that failed to
  // write it would show.
  LONG lower = 0;
  SafeArrayGetLBound(back->parray, 1, &lower);
  EXPECT_EQ(lower, 1);
  SafeArrayGetLBound(back->parray, 2, &lower);
  EXPECT_EQ(lower, -1);
  com::SafeArrayData<SHORT> data(back->parray);
  for (SHORT i = 0; i < 6; ++i) EXPECT_EQ(data[i], i - 3);
}

TEST(VariantConversion, ArraysThatCannotBeCarried) {
  com::Variant missing;
  missing->vt = VT_ARRAY | VT_R4;  // the type without the array
  EXPECT_FALSE(FromVariant(*missing.get()).arrayPresent);

  // Element bytes are taken only in the size of the declared type.
  com::Variant wide = com::Variant::FromArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 2));
  // Only the tag changes: the descriptor still has 8-byte elements while VT_I4 says 4, so the
  // array counts as present but comes without element bytes.
  wide->vt = VT_ARRAY | VT_I4;
  const VariantValue picture = FromVariant(*wide.get());
  EXPECT_TRUE(picture.arrayPresent);
  EXPECT_TRUE(picture.elements.empty());
  com::Variant back;
  EXPECT_FALSE(ToVariant(picture, back));
  // A refused conversion must leave the target empty.
  EXPECT_EQ(back.type(), VT_EMPTY);

  EXPECT_FALSE(ToVariant(VariantValue::Array(vt::kString, {{1, 0}}, {}), back));
}

}  // namespace
}  // namespace opctext
