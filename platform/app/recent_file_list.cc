/*
 * Keeps a list of paths in memory, newest first, and copies it to and from numbered values of a
 * settings store. Add, Remove and Load change memory only; a change reaches the store when Save is
 * called.
 */
#include "platform/app/recent_file_list.h"

#include <algorithm>

#include <windows.h>

#include "platform/text/text_convert.h"

namespace app {
namespace {

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::string ValueName(size_t index) { return "File" + std::to_string(index + 1); }

}  // namespace

void RecentFileList::Add(const std::wstring& path) {
  if (path.empty() || capacity_ == 0) return;
  std::erase_if(files_, [&](const std::wstring& listed) { return SamePath(listed, path); });
  files_.insert(files_.begin(), path);
  if (files_.size() > capacity_) files_.resize(capacity_);
}

void RecentFileList::Remove(size_t index) {
  if (index < files_.size()) files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
}

void RecentFileList::Load(const SettingsStore& store) {
  files_.clear();
  for (size_t i = 0; i < capacity_; ++i) {
    const std::string path = store.GetString(kSection, ValueName(i), "");
    if (!path.empty()) files_.push_back(text::ToWide(path));
  }
}

void RecentFileList::Save(SettingsStore& store) const {
  // Writes every slot, with empty text past the end of the list, so that entries stored earlier do
  // not come back at the next Load.
  for (size_t i = 0; i < capacity_; ++i)
    store.SetString(kSection, ValueName(i), i < files_.size() ? text::ToNarrow(files_[i]) : "");
}

}  // namespace app
