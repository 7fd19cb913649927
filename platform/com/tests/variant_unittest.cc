/*
 * Checks ownership in the wrappers for VARIANT, BSTR, SAFEARRAY and task memory, partly by
 * comparing addresses: a copy must own a new block, while a move must carry the old one over. Text
 * conversion, embedded nulls and nested apartment entry are covered as well.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include "platform/com/scoped_com_init.h"
#include "platform/com/task_memory.h"

namespace {

TEST(Variant, CopiesDeeplyAndMovesWithoutCopy) {
  com::Variant s = com::Variant::FromString(L"\x6CF5 A");
  com::Variant copy = s;
  ASSERT_EQ(copy.type(), VT_BSTR);
  EXPECT_NE(copy->bstrVal, s->bstrVal);
  EXPECT_STREQ(copy->bstrVal, L"\x6CF5 A");
  BSTR original = s->bstrVal;
  com::Variant moved = std::move(s);
  EXPECT_EQ(moved->bstrVal, original);
  EXPECT_EQ(s.type(), VT_EMPTY);
}

TEST(Variant, HoldsASafeArrayOfDoubles) {
  com::SafeArray array(VT_R8, 3);
  {
    // The inner block ends the access before the array is handed on, because a locked SAFEARRAY
    // cannot be destroyed.
    com::SafeArrayData<double> data(array.get());
    ASSERT_NE(data.data(), nullptr);
    for (int i = 0; i < 3; ++i) data[i] = i + 0.5;
  }
  com::Variant v = com::Variant::FromArray(VT_R8, array.detach());
  com::Variant copy = v;
  ASSERT_EQ(copy.type(), VT_ARRAY | VT_R8);
  EXPECT_NE(copy->parray, v->parray);
  LONG upper = 0;
  SafeArrayGetUBound(copy->parray, 1, &upper);
  // Three elements from lower bound 0 end at index 2.
  EXPECT_EQ(upper, 2);
  com::SafeArrayData<double> data(copy->parray);
  EXPECT_EQ(data[2], 2.5);
}

TEST(Variant, ChangeTypeConvertsText) {
  com::Variant v = com::Variant::FromString(L"42");
  ASSERT_EQ(v.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(v->lVal, 42);
}

TEST(Bstr, KeepsLengthAndNulls) {
  // The length is given because a plain literal would convert only up to the first null.
  com::Bstr b(std::wstring_view(L"a\0b", 3));
  EXPECT_EQ(b.length(), 3u);
  EXPECT_EQ(b.str(), std::wstring(L"a\0b", 3));
  com::Bstr empty;
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(empty.str(), L"");
}

TEST(TaskMemory, DuplicatesStrings) {
  com::TaskMem<wchar_t> s(com::CoTaskStrDup(L"\x6E29\x5EA6"));
  EXPECT_STREQ(s.get(), L"\x6E29\x5EA6");
  com::TaskMem<wchar_t> e(com::CoTaskStrDup(L""));
  EXPECT_STREQ(e.get(), L"");
}

TEST(ScopedComInit, EntersAndLeavesTheApartment) {
  com::ScopedComInit init;
  EXPECT_TRUE(init.ok());
  com::ScopedComInit again;  // nested entry counts too
  EXPECT_EQ(again.result(), S_FALSE);
}

}  // namespace
