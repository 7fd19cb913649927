/*
 * Checks the diagnostic text of VARIANTs, result codes, variant types and FILETIMEs. Helpers build
 * each array as a real SAFEARRAY and can tag the VARIANT with another element type than the array
 * was created with, which shows that FormatValue goes by the descriptor wherever that names a
 * type. WideRecord serves as a record type that would overwrite memory if its records were copied
 * into something smaller. The later tests cover references, the cut after 64 elements and the
 * nesting limit.
 */
#include "platform/opctext/variant_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "idl/opcerror.h"
#include "platform/com/com_object.h"
#include "platform/com/variant.h"
#include "platform/opctext/tests/scalar_variant.h"

namespace opctext {
namespace {

// An array of `type` with the element counts of `counts` (dimension 1, the innermost, first) whose
// elements are `fill(i)` in memory order; the VARIANT says its elements are `claimed`.
template <class T>
com::Variant ArrayOf(VARTYPE type, std::vector<ULONG> counts, auto fill, VARTYPE claimed = VT_EMPTY) {
  std::vector<SAFEARRAYBOUND> bounds;
  // A count of 0 makes the product 0, so fill is never called for an empty array or an empty
  // dimension.
  ULONG total = 1;
  for (ULONG count : counts) {
    bounds.push_back({count, 0});
    total *= count;
  }
  SAFEARRAY* array = SafeArrayCreate(type, static_cast<UINT>(bounds.size()), bounds.data());
  {
    com::SafeArrayData<T> data(array);
    for (ULONG i = 0; i < total; ++i) data[i] = fill(i);
  }
  return com::Variant::FromArray(claimed != VT_EMPTY ? claimed : type, array);
}

// A record type whose copy fills the whole record, as every record copy does: read into anything
// smaller than a record, it writes past that memory (and leaves garbage where a VARIANT keeps its
// record pointers).
class WideRecord : public com::ComObject<IRecordInfo> {
 public:
  // More than a VARIANT holds (16 bytes in a 32-bit build, 24 in a 64-bit one), so a record copied
  // into one would run past its end.
  static constexpr ULONG kSize = 64;
  STDMETHODIMP RecordInit(PVOID record) override { return Fill(record, 0); }
  STDMETHODIMP RecordClear(PVOID) override { return S_OK; }
  STDMETHODIMP RecordCopy(PVOID, PVOID destination) override { return Fill(destination, 0x41); }
  STDMETHODIMP GetGuid(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
  // SafeArrayCreateEx takes the element size from here, so this has to succeed for Records to get
  // an array.
  STDMETHODIMP GetSize(ULONG* size) override {
    *size = kSize;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetField(PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetFieldNoCopy(PVOID, LPCOLESTR, VARIANT*, PVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP PutField(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP PutFieldNoCopy(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* other) override { return other == this; }
  PVOID STDMETHODCALLTYPE RecordCreate() override { return nullptr; }
  STDMETHODIMP RecordCreateCopy(PVOID, PVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP RecordDestroy(PVOID) override { return E_NOTIMPL; }

 private:
  static HRESULT Fill(PVOID record, int byte) {
    std::memset(record, byte, kSize);
    return S_OK;
  }
};

// The array keeps its own reference to the record type, so the local one may go when the function
// returns.
com::Variant Records(ULONG count, VARTYPE claimed = VT_RECORD) {
  auto type = com::Make<WideRecord>();
  SAFEARRAYBOUND bound{count, 0};
  return com::Variant::FromArray(claimed, SafeArrayCreateEx(VT_RECORD, 1, &bound, type.get()));
}

com::Variant Strings(std::vector<const wchar_t*> texts, VARTYPE claimed = VT_EMPTY) {
  return ArrayOf<BSTR>(VT_BSTR, {static_cast<ULONG>(texts.size())}, [&](ULONG i) { return SysAllocString(texts[i]); },
                       claimed);
}

com::Variant Variants(std::vector<com::Variant> values, VARTYPE claimed = VT_EMPTY) {
  return ArrayOf<VARIANT>(VT_VARIANT, {static_cast<ULONG>(values.size())},
                          [&](ULONG i) {
                            // VariantCopy clears its target first, so copy has to be initialised.
                            // The copy is deep, and returning it hands its contents to the array,
                            // which therefore shares nothing with values.
                            VARIANT copy;
                            VariantInit(&copy);
                            VariantCopy(&copy, values[i].get());
                            return copy;
                          },
                          claimed);
}

com::Variant Longs(std::vector<ULONG> counts, VARTYPE claimed = VT_EMPTY) {
  return ArrayOf<LONG>(VT_I4, std::move(counts), [](ULONG i) { return static_cast<LONG>(i + 1); }, claimed);
}

// An array whose descriptor names no element type, only the size of its elements (each byte 1).
com::Variant Untyped(ULONG elementSize, ULONG count, VARTYPE claimed) {
  SAFEARRAY* array = nullptr;
  // The size and the bound have to be set before SafeArrayAllocData, which works out the block to
  // allocate from them.
  SafeArrayAllocDescriptor(1, &array);
  array->cbElements = elementSize;
  array->rgsabound[0] = {count, 0};
  SafeArrayAllocData(array);
  // Two bytes of 1 read as a VT_I2 give 0x0101, which is 257.
  std::memset(array->pvData, 1, elementSize * count);
  return com::Variant::FromArray(claimed, array);
}

// A float of 0.1 has to print as 0.1, not as the 0.10000000149 it becomes when widened to double.
// In the date, the half day of 45413.5 is noon.
TEST(VariantText, FormatsEveryScalarType) {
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

// When the descriptor tells the element type, that decides and the claim is ignored: a string
// tagged VT_I4 still prints as a quoted string. An untyped array falls back on the claim, but
// 3-byte elements cannot be VT_I4, and 8-byte elements claimed as VT_BSTR must not be followed,
// since they are all 0x01 bytes and no valid pointers.
TEST(VariantText, PrintsAnyArrayAsItsDescriptorLaysItOut) {
  struct Case {
    const char* name;
    com::Variant value;
    const char* text;
  } cases[] = {
      {"longs", Longs({3}), "[1, 2, 3]"},
      {"strings", Strings({L"a", L"\x6E29"}), "[\"a\", \"\xE6\xB8\xA9\"]"},
      {"empty doubles", com::Variant::FromArray(VT_R8, SafeArrayCreateVector(VT_R8, 0, 0)), "[]"},
      {"empty strings", Strings({}), "[]"},
      {"variants, an array among them",
       Variants({com::Variant::FromLong(7), com::Variant::FromString(L"x"), com::Variant(), Longs({2})}),
       "[7, \"x\", (empty), [1, 2]]"},
      {"2 x 3: the first dimension innermost", Longs({2, 3}), "[[1, 2], [3, 4], [5, 6]]"},
      {"three dimensions", Longs({2, 1, 2}), "[[[1, 2]], [[3, 4]]]"},
      {"an empty dimension", Longs({0, 2}), "[[], []]"},
      {"records are named, not copied", Records(2), "[(VT_RECORD), (VT_RECORD)]"},
      {"no array behind the type", com::Variant::FromArray(VT_I4, nullptr), "[]"},
      {"longs that claim to be strings", Longs({2}, VT_BSTR), "[1, 2]"},
      {"strings that claim to be longs", Strings({L"a"}, VT_I4), "[\"a\"]"},
      {"variants that claim to be doubles", Variants({com::Variant::FromLong(5)}, VT_R8), "[5]"},
      {"records that claim to be doubles", Records(1, VT_R8), "[(VT_RECORD)]"},
      {"an untyped array of the claimed size", Untyped(2, 2, VT_I2), "[257, 257]"},
      {"an untyped array of another size", Untyped(3, 2, VT_I4), "(VT_ARRAY|VT_I4 of 3-byte elements)"},
      {"an untyped array that claims strings", Untyped(8, 2, VT_BSTR), "(VT_ARRAY|VT_BSTR of 8-byte elements)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatValue(*c.value.get()), c.text) << c.name;
}

// The raw VARIANT only borrows the address of the array pointer inside longs, so longs has to
// outlive it and reference is never cleared.
TEST(VariantText, ArrayByReference) {
  com::Variant longs = Longs({2});
  VARIANT reference;
  reference.vt = VT_BYREF | VT_ARRAY | VT_I4;
  reference.pparray = &longs->parray;
  EXPECT_EQ(FormatValue(reference), "[1, 2]");
}

TEST(VariantText, LongArraysShowTheirCount) {
  com::Variant bytes = com::Variant::FromArray(VT_UI1, SafeArrayCreateVector(VT_UI1, 0, 100));
  std::string expected = "[";
  for (int i = 0; i < 64; ++i) expected += "0, ";
  EXPECT_EQ(FormatValue(*bytes.get()), expected + "... 100 elements]");

  // The count covers every dimension, and the cut closes every bracket.
  expected = "[";
  // Longs({10, 12}) has 12 rows of 10. The limit of 64 covers six full rows and four elements of
  // the seventh, 61 to 64; the count shown is 10 * 12 = 120.
  for (int row = 0; row < 6; ++row) {
    expected += "[";
    for (int column = 0; column < 10; ++column) expected += std::to_string(row * 10 + column + 1) + (column < 9 ? ", " : "");
    expected += "], ";
  }
  expected += "[61, 62, 63, 64, ... 120 elements]]";
  EXPECT_EQ(FormatValue(*Longs({10, 12}).get()), expected);
}

// Forty levels are enough to reach the nesting limit; the test does not fix the level at which it
// lies.
TEST(VariantText, DeeplyNestedVariantsEnd) {
  com::Variant nested = com::Variant::FromLong(1);
  for (int i = 0; i < 40; ++i) nested = Variants({nested});
  EXPECT_NE(FormatValue(*nested.get()).find("(nested too deep)"), std::string::npos);
}

TEST(VariantText, ResultsTypesAndTimes) {
  EXPECT_EQ(FormatResult(OPC_E_UNKNOWNITEMID), "0xC0040007 (OPC_E_UNKNOWNITEMID: unknown item ID)");
  // Only the number is compared, because the words after an unknown code are left open.
  EXPECT_EQ(FormatResult(static_cast<HRESULT>(0xC0049999)).substr(0, 10), "0xC0049999");
  EXPECT_EQ(FormatType(VT_ARRAY | VT_R8), "VT_ARRAY|VT_R8");
  EXPECT_EQ(FormatType(VT_BYREF | VT_RECORD), "VT_BYREF|VT_RECORD");
  EXPECT_EQ(FormatType(0x0FFF), "VT_4095");

  // The third field is the day of the week, which SystemTimeToFileTime ignores; the day of the
  // month is the 1 after it.
  SYSTEMTIME t{2024, 5, 3, 1, 12, 34, 56, 789};
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
  EXPECT_EQ(FormatTimestamp(ft), "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(FormatTimestamp(FILETIME{}), "-");
}

}  // namespace
}  // namespace opctext
