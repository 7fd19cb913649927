// The event log's date and time texts in the regional settings, and the "#" of a text that does
// not fit its space.
#include "gateway/opcclient/views/regional_texts.h"

#include <gtest/gtest.h>

namespace opcclient::views::testing {
namespace {

// The day of the week stays 0, because only the fields named by the arguments are filled.
SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second, int milliseconds) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  time.wMilliseconds = static_cast<WORD>(milliseconds);
  return time;
}

// Fields not set here keep the defaults of RegionalSettings, which is where the cases get the
// colon and the am and pm texts they expect.
RegionalSettings Clock(bool clock12, bool leadingZero) {
  RegionalSettings settings;
  settings.clock12 = clock12;
  settings.hourLeadingZero = leadingZero;
  return settings;
}

struct TimeCase {
  SYSTEMTIME time;
  RegionalSettings settings;
  const char* expected;
};

TEST(RegionalTextsTest, TimeRoundsTheSecondAndFollowsTheClockSettings) {
  RegionalSettings chinese = Clock(true, true);
  chinese.timeSeparator = ".";
  chinese.morning = "上午";
  // Half a second or more rounds up and the carry runs on through minutes and hours: 13:05:07.600
  // gives second 08 but .499 gives 07, and 23:59:59.500 wraps to hour 0, or to 12 am on the
  // 12-hour clock. Without the leading zero a one-digit hour is padded with a space, as in "
  // 1:05:08 pm".
  const TimeCase cases[] = {
      {Time(2026, 12, 15, 13, 5, 7, 600), Clock(true, false), " 1:05:08 pm"},
      {Time(2026, 12, 15, 13, 5, 7, 499), Clock(true, false), " 1:05:07 pm"},
      {Time(2026, 12, 15, 13, 5, 7, 600), Clock(false, true), "13:05:08"},
      {Time(2026, 12, 15, 0, 15, 0, 0), Clock(true, false), "12:15:00 am"},
      {Time(2026, 12, 15, 12, 0, 0, 0), Clock(true, true), "12:00:00 pm"},
      {Time(2026, 12, 15, 9, 59, 59, 500), Clock(false, true), "10:00:00"},
      {Time(2026, 12, 15, 23, 59, 59, 500), Clock(false, false), " 0:00:00"},
      {Time(2026, 12, 15, 23, 59, 59, 500), Clock(true, false), "12:00:00 am"},
      {Time(2026, 12, 15, 8, 7, 6, 0), chinese, "08.07.06 上午"},
  };
  for (const TimeCase& c : cases) {
    CKRegionalTexts texts(c.settings);
    EXPECT_EQ(texts.FormatTime(c.time), c.expected) << c.time.wHour << ":" << c.time.wMinute;
  }
}

TEST(RegionalTextsTest, DateFollowsOrderSeparatorAndPattern) {
  struct DateCase {
    int order;
    const char* separator;
    const char* pattern;
    const char* expected;
  };
  const DateCase cases[] = {
      {0, "/", "M/d/yy", "3/5/26"},
      {0, "/", "MM/dd/yy", "03/05/26"},
      {1, ".", "dd.MM.yyyy", "05.03.2026"},
      {2, "-", "yyyy-M-d", "2026-3-5"},
      {2, "-", "yy-MM-dd", "26-03-05"},
  };
  for (const DateCase& c : cases) {
    RegionalSettings settings;
    settings.dateOrder = c.order;
    settings.dateSeparator = c.separator;
    settings.shortDate = c.pattern;
    CKRegionalTexts texts(settings);
    // FormatTime would round 23:59:59.900 up past midnight; the expected texts pin that FormatDate
    // does not, so the day stays 5.
    EXPECT_EQ(texts.FormatDate(Time(2026, 3, 5, 23, 59, 59, 900)), c.expected) << c.pattern;
  }
}

// The space counts UTF-16 units: 8 for the time, 1 for the blank and 2 for the Chinese marker make
// 11. With 10 the whole text becomes ten hashes, and a space of 0 gives an empty text.
TEST(RegionalTextsTest, ATextThatDoesNotFitBecomesHashesNeverACutCharacter) {
  EXPECT_EQ(FitToSpace(L"12:00:00 上午", 11), L"12:00:00 上午");
  EXPECT_EQ(FitToSpace(L"12:00:00 上午", 10), L"##########");
  EXPECT_EQ(FitToSpace(L"1/2/26", 0), L"");
}

// The system's "intl" section, set for one test and put back afterwards.
class IntlValue {
 public:
  IntlValue(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[80] = {};
    // The \x01 default comes back when the key is absent; had_ is then false and the destructor
    // passes null, which deletes the key instead of leaving the test's value behind.
    had_ = GetProfileStringW(L"intl", name, L"\x01", old, 80) && std::wstring(old) != L"\x01";
    old_ = old;
    WriteProfileStringW(L"intl", name, value);
  }
  ~IntlValue() { WriteProfileStringW(L"intl", name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(RegionalSettingsWatcherTest, AnnouncedChangesAreReadAgain) {
  CKRegionalTexts texts;
  CKRegionalSettingsWatcher watcher(texts);
  ASSERT_NE(watcher.hwnd(), nullptr);
  wchar_t className[64] = {};
  GetClassNameW(watcher.hwnd(), className, 64);
  EXPECT_STREQ(className, L"__TCN_CLASS__");
  const SYSTEMTIME time = Time(2026, 12, 15, 13, 5, 7, 600);
  {
    IntlValue clock(L"iTime", L"1");
    IntlValue separator(L"sTime", L".");
    IntlValue zero(L"iTLZero", L"1");
    EXPECT_NE(texts.FormatTime(time), "13.05.08");  // read at creation, before the change
    SendMessageW(watcher.hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
    EXPECT_EQ(texts.FormatTime(time), "13.05.08");
  }
  // The end of the block has put the old values back, but texts keeps the test's format until
  // another announcement makes the watcher read again.
  SendMessageW(watcher.hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
  EXPECT_EQ(texts.FormatTime(time), CKRegionalTexts(ReadRegionalSettings()).FormatTime(time));
}

}  // namespace
}  // namespace opcclient::views::testing
