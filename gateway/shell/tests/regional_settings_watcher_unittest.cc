// The regional-settings watcher hears the system's announcement of changed settings, which is
// broadcast to top-level windows only.
#include "gateway/shell/regional_settings_watcher.h"

#include <gtest/gtest.h>

namespace shell::testing {
namespace {

TEST(RegionalSettingsWatcherTest, ABroadcastOfChangedSettingsReachesTheHandler) {
  int changes = 0;
  RegionalSettingsWatcher watcher([&] { ++changes; });
  ASSERT_NE(watcher.hwnd(), nullptr);
  EXPECT_EQ(FindWindowW(kRegionalSettingsWatcherClass, nullptr), watcher.hwnd());
  EXPECT_FALSE(IsWindowVisible(watcher.hwnd()));
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"), SMTO_ABORTIFHUNG, 5000,
                      &result);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace shell::testing
