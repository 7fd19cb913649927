// opcData::CHandleTable<T>: one entry per tag handle. Handles are small consecutive numbers (the
// name table counts them up from 1), so entries live in pages indexed by the handle: finding one
// takes two array steps and no hashing, and a pass over the table runs in handle order. Pages are
// made when a handle of theirs is first used; handles beyond the dense range (a host may push any
// number) go to a map. Not locked: the owner guards it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <windows.h>

namespace opcData {

template <class T>
class CHandleTable {
 public:
  // The entry of `handle`, or null when none was made.
  T* Find(DWORD handle) {
    if (handle >= kDenseLimit) {
      auto found = sparse_.find(handle);
      return found == sparse_.end() ? nullptr : &found->second;
    }
    const size_t page = handle >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return &pages_[page]->entries[handle & kPageMask];
  }

  // The entry of `handle`, made (default-constructed) when needed.
  T& Get(DWORD handle) {
    if (handle >= kDenseLimit) return sparse_[handle];
    const size_t page = handle >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    return pages_[page]->entries[handle & kPageMask];
  }

  // Calls f(handle, entry) for every entry made, in handle order (pages made whole count whole).
  template <class F>
  void ForEach(F f) {
    for (size_t page = 0; page < pages_.size(); ++page) {
      if (!pages_[page]) continue;
      for (DWORD i = 0; i <= kPageMask; ++i) f(static_cast<DWORD>((page << kPageBits) | i), pages_[page]->entries[i]);
    }
    for (auto& [handle, entry] : sparse_) f(handle, entry);
  }

  void Clear() {
    pages_.clear();
    sparse_.clear();
  }

 private:
  static constexpr unsigned kPageBits = 10;
  static constexpr DWORD kPageMask = (1u << kPageBits) - 1;
  static constexpr DWORD kDenseLimit = 1u << 24;  // a directory of at most 16,384 pages
  struct Page {
    T entries[1u << kPageBits];
  };
  std::vector<std::unique_ptr<Page>> pages_;
  std::map<DWORD, T> sparse_;
};

}  // namespace opcData
