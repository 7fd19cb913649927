// CKRegionalTexts: the event log's date and time texts in the system's regional settings (the
// "intl" section of the profile: date order and separator, short-date pattern, 12- or 24-hour
// clock, leading zero of the hour, time separator, morning and afternoon texts). The settings are
// read at start and again when the system announces a change; reading and formatting share one
// lock, so a text is never made from half-read settings.
//
// Threads: any thread may format; Reload runs on the user-interface thread (the watcher window).
#pragma once

#include <mutex>
#include <string>

#include <windows.h>

namespace opcclient::views {

struct RegionalSettings {
  int dateOrder = 0;                // "iDate": 0 month-day-year, 1 day-month-year, 2 year-month-day
  std::string dateSeparator = "/";  // "sDate"
  std::string shortDate = "M/d/yy"; // "sShortDate": "MM"/"dd" two digits, "yyyy" four-digit year
  bool clock12 = true;              // "iTime" 0
  bool hourLeadingZero = false;     // "iTLZero"
  std::string timeSeparator = ":";  // "sTime"
  std::string morning = "am";       // "s1159"
  std::string afternoon = "pm";     // "s2359"
};

// The "intl" section as the system has it now (defaults for what it lacks).
RegionalSettings ReadRegionalSettings();

class CKRegionalTexts {
 public:
  CKRegionalTexts() = default;
  explicit CKRegionalTexts(RegionalSettings settings) : settings_(std::move(settings)) {}

  // Reads the system's settings again.
  void Reload();
  void Set(RegionalSettings settings);

  // "12/15/26"; the date of `time` as it is (rounding the time never moves the date).
  std::string FormatDate(const SYSTEMTIME& time) const;
  // Hour, minute and second, the second rounded up from 500 ms; with the 12-hour clock the hour
  // 0 shows as 12, 13-23 lose 12, and a blank and the morning or afternoon text follow. Without
  // the leading zero the hour takes a blank in its place: " 1:05:08 pm".
  std::string FormatTime(const SYSTEMTIME& time) const;

 private:
  mutable std::mutex lock_;  // guards settings_: reading and formatting share it
  RegionalSettings settings_;
};

// `text` when it fits `space` characters; otherwise as many "#" as the space holds, so a text
// that does not fit is never shown cut.
std::wstring FitToSpace(const std::wstring& text, size_t space);

// The hidden top-level window of the class "__TCN_CLASS__" that hears the system's announcement
// of changed settings: it reloads `texts` and repaints `mainWindow` (when set).
class CKRegionalSettingsWatcher {
 public:
  CKRegionalSettingsWatcher(CKRegionalTexts& texts, HWND mainWindow = nullptr);
  ~CKRegionalSettingsWatcher();
  CKRegionalSettingsWatcher(const CKRegionalSettingsWatcher&) = delete;
  CKRegionalSettingsWatcher& operator=(const CKRegionalSettingsWatcher&) = delete;

  HWND hwnd() const { return window_; }
  void SetMainWindow(HWND mainWindow) { mainWindow_ = mainWindow; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  CKRegionalTexts& texts_;
  HWND mainWindow_;
  HWND window_ = nullptr;
};

}  // namespace opcclient::views
