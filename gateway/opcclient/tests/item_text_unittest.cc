// The text forms of an item's live state, from the VARIANTs that OPC servers deliver.
#include <gtest/gtest.h>

#include "gateway/opcclient/item.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/tests/recording_host.h"

namespace opcclient::testing {
namespace {

// Checks what CKItem shows for a value, its quality and its time, with no server or group behind
// the item. Scalar and LongArray build the VARIANTs; the tests put an item in the added state with
// SetAdded, pass the value through SetValue or SetValueTime, and read the getters back. The last
// test also looks for the event that a broken array leaves in the log, then resets the item.
com::Variant Scalar(VARTYPE type, LONGLONG integer, double real = 0) {
  com::Variant value;
  VARIANT& v = *value.get();
  v.vt = type;
  switch (type) {
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(integer); break;
    case VT_I1: v.cVal = static_cast<CHAR>(integer); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(integer); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(integer); break;
    case VT_R4: v.fltVal = static_cast<FLOAT>(real); break;
    case VT_R8: v.dblVal = real; break;
    default: v.lVal = static_cast<LONG>(integer); break;
  }
  return value;
}

// A SAFEARRAY of longs with the given dimensions (as SafeArrayCreate takes them) and values.
com::Variant LongArray(std::vector<SAFEARRAYBOUND> bounds, std::vector<LONG> values) {
  SAFEARRAY* array = SafeArrayCreate(VT_I4, static_cast<UINT>(bounds.size()), bounds.data());
  LONG* data;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
  // The bounds must give room for all values: {2, 0}, {2, 0} is two dimensions of two elements
  // from index 0, so four longs.
  std::copy(values.begin(), values.end(), data);
  // Ends the lock taken by SafeArrayAccessData; a locked array cannot be destroyed.
  SafeArrayUnaccessData(array);
  return com::Variant::FromArray(VT_I4, array);
}

TEST(ItemTextTest, FreshItemShowsNothingKnown) {
  CKItem item(nullptr);
  EXPECT_EQ(item.GetValueText(), "Unknown");
  EXPECT_EQ(item.GetQualityText(), "No Value");
  EXPECT_EQ(item.GetTimestampText(), "N/A");
  EXPECT_EQ(item.GetQualityCode(), 0x1C);
}

TEST(ItemTextTest, ValuesQualitiesAndTimeOfAValidItem) {
  struct Case {
    com::Variant value;
    WORD quality;
    const char* valueText;
    const char* qualityText;
  };
  // -1 is VARIANT_TRUE, and 4000000000 lies above the largest signed long, 2147483647, so it
  // prints right only when read as unsigned. 0x48 gives the same "No Value" as a fresh item.
  const Case cases[] = {
      {Scalar(VT_BOOL, -1), 0xC1, "1", "Good"},
      {Scalar(VT_BOOL, 0), 0xD8, "0", "Good (Local Override)"},
      {Scalar(VT_R4, 0, 0.5), 0x48, "0.5", "No Value"},
      {Scalar(VT_R8, 0, 1e20), 0x18, "1E+20", "Bad (Communications Failed)"},
      {Scalar(VT_I1, -5), 0x54, "-5", "Uncertain (Engineering Units Exceeded)"},
      {Scalar(VT_UI4, 4000000000LL), 0xC0, "4000000000", "Good"},
      {com::Variant::FromString(L"泵 1 运行"), 0xC0, "泵 1 运行", "Good"},
      {LongArray({{3, 0}}, {1, 2, 3}), 0xC0, "[ 1, 2, 3 ]", "Good"},
      {LongArray({{2, 0}, {2, 0}}, {1, 2, 3, 4}), 0xC0, "[ 1, 2 ] [ 3, 4 ]", "Good"},
      {Scalar(VT_DATE, 0, 1.0), 0xC0, "Unknown", "Good"},
  };
  for (const Case& c : cases) {
    CKItem item(nullptr);
    item.SetAdded(9, VT_EMPTY, 1);
    item.SetValue(*c.value.get(), c.quality);
    EXPECT_EQ(item.GetValueText(), c.valueText);
    EXPECT_EQ(item.GetQualityText(), c.qualityText) << c.valueText;
    // The two lowest bits are dropped: 0xC1 gives 0xC0.
    EXPECT_EQ(item.GetQualityCode(), c.quality & 0xFC) << c.valueText;
    EXPECT_EQ(item.GetEffectiveType(), c.value.type());
  }

  CKItem item(nullptr);
  item.SetAdded(9, VT_EMPTY, 1);
  // The third field is the weekday, which the conversion ignores. Starting from local time makes
  // the expected text independent of the machine's time zone.
  SYSTEMTIME local{2022, 3, 0, 4, 13, 5, 7, 600};
  FILETIME localTime, utc;
  SystemTimeToFileTime(&local, &localTime);
  LocalFileTimeToFileTime(&localTime, &utc);
  item.SetValueTime(*Scalar(VT_I4, 1).get(), 0xC0, utc);
  EXPECT_EQ(item.GetTimestampText(), "13:05:07:600");
}

TEST(ItemTextTest, ArrayTypeWithoutArrayDataShowsQuestionMarksAndLogs) {
  // The item holds no link to this host, yet its event must arrive here.
  RecordingHost host;
  CKItem item(nullptr);
  item.itemId = "Spectrum";
  item.SetAdded(9, VT_EMPTY, 1);
  com::Variant broken;
  broken->vt = VT_ARRAY | VT_R4;
  broken->parray = nullptr;
  item.SetValue(*broken.get(), 0xC0);
  EXPECT_EQ(item.GetValueText(), "???");
  EXPECT_EQ(host.EventText(IDS_INVALID_ARRAY_DATA), "Invalid array data for item 'Spectrum'.");

  item.Reset(true);
  EXPECT_EQ(item.GetValueText(), "Unknown");
  EXPECT_EQ(item.GetUpdateCount(), 0u);
  EXPECT_EQ(item.serverHandle, 0u);
}

}  // namespace
}  // namespace opcclient::testing
