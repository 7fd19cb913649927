// RecentFileList: the most recently opened files, most recent first, at most `capacity` entries
// (the gateway keeps four). Opening a listed file again moves it to the top; paths compare without
// regard to case, as Windows names do. Kept in the settings store, section "Recent File List",
// values "File1" … "FileN".
//
// Threads: the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/app/settings_store.h"

namespace app {

class RecentFileList {
 public:
  static constexpr char kSection[] = "Recent File List";

  explicit RecentFileList(size_t capacity) : capacity_(capacity) {}

  void Add(const std::wstring& path);
  void Remove(size_t index);
  const std::vector<std::wstring>& Files() const { return files_; }

  void Load(const SettingsStore& store);
  void Save(SettingsStore& store) const;

 private:
  const size_t capacity_;
  std::vector<std::wstring> files_;  // most recent first
};

}  // namespace app
