/*
 * Checks the conversions against fixed pairs of UTF-8 and UTF-16, in both directions and through
 * the text of a real window. One table feeds the round-trip and the window test, so a pair added
 * there runs through both.
 */
#include "platform/text/text_convert.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* utf8;
  const wchar_t* utf16;
};

const Case kCases[] = {
    {"", L""},
    {"Ch1.Dev1.Temp", L"Ch1.Dev1.Temp"},
    {"\xE6\xB8\xA9\xE5\xBA\xA6", L"\x6E29\x5EA6"},                            // 温度
    {"\xE6\x83\x85\xE5\x86\xB5\xE4\xB8\x8D\xE6\x98\x8E", L"\x60C5\x51B5\x4E0D\x660E"},  // 情况不明
    {"A\\\xE6\xB3\xB5.\xE7\x8A\xB6\xE6\x80\x81", L"A\\\x6CF5.\x72B6\x6001"},  // A\泵.状态
    {"\xF0\x9F\x94\xA5", L"\xD83D\xDD25"},                                    // outside the BMP
};

TEST(TextConvert, NarrowWideNarrowRoundTrips) {
  for (const Case& c : kCases) {
    EXPECT_EQ(text::ToWide(c.utf8), std::wstring(c.utf16)) << c.utf8;
    EXPECT_EQ(text::ToNarrow(c.utf16), std::string(c.utf8)) << c.utf8;
    EXPECT_EQ(text::ToNarrow(text::ToWide(c.utf8)), std::string(c.utf8));
  }
}

TEST(TextConvert, NullPointerGivesEmptyText) {
  EXPECT_EQ(text::ToNarrow(static_cast<const wchar_t*>(nullptr)), "");
}

TEST(TextConvert, InvalidUtf8BecomesReplacementCharacter) {
  // The literals are split because a hex escape swallows every hex digit after it, and "b" is one.
  EXPECT_EQ(text::ToWide("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));
}

TEST(TextConvert, ChineseSurvivesWindowText) {
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  for (const Case& c : kCases) {
    ASSERT_TRUE(text::SetWindowTextUtf8(edit, c.utf8));
    EXPECT_EQ(text::GetWindowTextUtf8(edit), std::string(c.utf8));
    // Read without our helper, so that two matching errors in setting and getting cannot cancel
    // out. A case must stay below 64 characters to fit.
    wchar_t raw[64] = {};
    GetWindowTextW(edit, raw, 64);
    EXPECT_EQ(std::wstring(raw), std::wstring(c.utf16));
  }
  DestroyWindow(edit);
}

}  // namespace
