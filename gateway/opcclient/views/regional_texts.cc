/*
 * Turns system times into date and time texts that follow the user's Windows regional settings.
 * CKRegionalTexts keeps one set of settings behind a lock, which formatting, Reload and Set all
 * take, so a text is never built from two different sets. The watcher loads the set when it is
 * constructed, then listens through a hidden window for setting changes, reloads and has the main
 * window repainted.
 */
#include "gateway/opcclient/views/regional_texts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/text/text_convert.h"

namespace opcclient::views {
namespace {

// The default is returned when the key is missing. Values longer than 79 characters are cut to the
// buffer.
std::string ProfileText(const wchar_t* name, const char* defaultValue) {
  wchar_t buffer[80];
  const std::wstring fallback = text::ToWide(defaultValue);
  GetProfileStringW(L"intl", name, fallback.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
  return text::ToNarrow(buffer);
}

int ProfileNumber(const wchar_t* name, int defaultValue) {
  return static_cast<int>(GetProfileIntW(L"intl", name, defaultValue));
}

// Pads but never cuts: 7 becomes "07" or "7", and 12 is "12" either way.
std::string TwoDigits(int value, bool leadingZero) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, leadingZero ? "%02d" : "%d", value);
  return buffer;
}

}  // namespace

RegionalSettings ReadRegionalSettings() {
  RegionalSettings settings;
  settings.dateOrder = ProfileNumber(L"iDate", 0);
  settings.dateSeparator = ProfileText(L"sDate", "/");
  settings.shortDate = ProfileText(L"sShortDate", "M/d/yy");
  // Zero means the 12-hour clock, and so does a missing entry, because the default is zero.
  settings.clock12 = ProfileNumber(L"iTime", 0) == 0;
  settings.hourLeadingZero = ProfileNumber(L"iTLZero", 0) != 0;
  settings.timeSeparator = ProfileText(L"sTime", ":");
  settings.morning = ProfileText(L"s1159", "am");
  settings.afternoon = ProfileText(L"s2359", "pm");
  return settings;
}

void CKRegionalTexts::Reload() {
  // Read and stored under the lock: a text made meanwhile waits for the whole set.
  std::lock_guard lock(lock_);
  settings_ = ReadRegionalSettings();
}

// The given set holds until the next Reload, which a system setting change can trigger through the
// watcher.
void CKRegionalTexts::Set(RegionalSettings settings) {
  std::lock_guard lock(lock_);
  settings_ = std::move(settings);
}

// The short date pattern decides only the digit counts; order and separator come from their own
// settings. For 5 March 2024, "dd.MM.yyyy" with order 1 and separator "." gives "05.03.2024",
// while the defaults of ReadRegionalSettings give "3/5/24".
std::string CKRegionalTexts::FormatDate(const SYSTEMTIME& time) const {
  std::lock_guard lock(lock_);
  const std::string& pattern = settings_.shortDate;
  const bool twoDigitMonth = pattern.find("MM") != std::string::npos;
  const bool twoDigitDay = pattern.find("dd") != std::string::npos;
  const bool fourDigitYear = pattern.find("yyyy") != std::string::npos;
  const std::string month = TwoDigits(time.wMonth, twoDigitMonth);
  const std::string day = TwoDigits(time.wDay, twoDigitDay);
  char year[16];
  if (fourDigitYear) {
    std::snprintf(year, sizeof year, "%d", time.wYear);
  } else {
    std::snprintf(year, sizeof year, "%02d", time.wYear % 100);
  }
  const std::string& separator = settings_.dateSeparator;
  switch (settings_.dateOrder) {
    case 1: return day + separator + month + separator + year;
    case 2: return year + separator + month + separator + day;
    // Month first, for order 0 and for values that are not known.
    default: return month + separator + day + separator + year;
  }
}

std::string CKRegionalTexts::FormatTime(const SYSTEMTIME& time) const {
  std::lock_guard lock(lock_);
  int hour = time.wHour, minute = time.wMinute, second = time.wSecond;
  // Rounds to the nearest second and carries upwards: 10:59:59.500 becomes 11:00:00. The increment
  // runs only from 500 milliseconds on, so otherwise the second stays as it was.
  if (time.wMilliseconds >= 500 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) hour = 0;  // the date stays the day it was
    }
  }
  // Taken after rounding but before the hour is folded to 12, so 11:59:59.700 already counts as
  // afternoon. On the 12-hour clock 0 becomes 12 in the morning, 12 stays 12 in the afternoon, and
  // 13 becomes 1.
  const bool afternoon = hour >= 12;
  if (settings_.clock12) {
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
  }
  char text[32];
  // Without a leading zero the hour is padded with a space, so " 9" and "10" have the same length.
  std::snprintf(text, sizeof text, settings_.hourLeadingZero ? "%02d" : "%2d", hour);
  std::string result = text;
  std::snprintf(text, sizeof text, "%02d", minute);
  result += settings_.timeSeparator + text;
  std::snprintf(text, sizeof text, "%02d", second);
  result += settings_.timeSeparator + text;
  if (settings_.clock12) result += " " + (afternoon ? settings_.afternoon : settings_.morning);
  return result;
}

// Space is counted in characters. A text that is too long is replaced as a whole, not cut, since a
// shortened number would read as a different value: "123456" in 4 gives "####".
std::wstring FitToSpace(const std::wstring& text, size_t space) {
  if (text.size() <= space) return text;
  return std::wstring(space, L'#');
}

namespace {
const wchar_t kWatcherClass[] = L"__TCN_CLASS__";
}

CKRegionalSettingsWatcher::CKRegionalSettingsWatcher(CKRegionalTexts& texts, HWND mainWindow)
    : texts_(texts), mainWindow_(mainWindow) {
  WNDCLASSEXW cls{sizeof(cls)};
  // The class is registered once per process; a later watcher finds it and goes straight to
  // creating its window.
  if (!GetClassInfoExW(GetModuleHandleW(nullptr), kWatcherClass, &cls)) {
    cls = WNDCLASSEXW{sizeof(cls)};
    cls.lpfnWndProc = &WindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kWatcherClass;
    RegisterClassExW(&cls);
  }
  // A top-level window (never shown): the system's broadcasts do not reach message-only windows.
  window_ = CreateWindowExW(0, kWatcherClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  // Loads the first set here, so the texts do not depend on a change message or on the window
  // having been created.
  texts_.Reload();
}

// The stored pointer is cleared first, so messages sent during destruction no longer reach this
// object. DestroyWindow works only on the thread that created the window, so the watcher must be
// destroyed on that thread.
CKRegionalSettingsWatcher::~CKRegionalSettingsWatcher() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK CKRegionalSettingsWatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // Keeps the `this` passed to CreateWindowExW with the window; until then self is null and
    // messages get the default handling.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CKRegionalSettingsWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == WM_SETTINGCHANGE) {
    // Reloads on any setting change without checking which one it was. The texts must be fresh
    // before the redraw, which includes child windows because they may show dates and times.
    self->texts_.Reload();
    if (self->mainWindow_) RedrawWindow(self->mainWindow_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace opcclient::views
