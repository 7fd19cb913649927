// SettingsStore: the application's profile, values by section and name. The gateway keeps it
// under the current user's registry (HKCU\Software\<company>\<application>\<section>), the receiver
// in an initialisation file named after its executable. Texts are UTF-8 here and UTF-16 in the
// store, so Chinese texts survive any locale.
//
// Threads: the user-interface thread; the stores keep no state between calls but their place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace app {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual int GetInt(std::string_view section, std::string_view name, int defaultValue) const = 0;
  virtual bool SetInt(std::string_view section, std::string_view name, int value) = 0;
  virtual std::string GetString(std::string_view section, std::string_view name,
                                std::string_view defaultValue) const = 0;
  virtual bool SetString(std::string_view section, std::string_view name, std::string_view value) = 0;
};

// HKCU\Software\<company>\<application>; numbers as REG_DWORD, texts as REG_SZ.
std::unique_ptr<SettingsStore> MakeRegistrySettings(std::string_view company, std::string_view application);
// An initialisation file at `path` (created as UTF-16 so that every text round-trips).
std::unique_ptr<SettingsStore> MakeIniSettings(const std::wstring& path);

}  // namespace app
