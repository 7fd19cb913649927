// opcData::CHandleTable<T>: one entry per tag handle. Handles are small consecutive numbers (the
// name table counts them up from 1), so a handle finds its entry through pages of slot numbers
// indexed by the handle: two array steps and no hashing. Entries themselves are stored one after
// the other, so a customer that takes a few scattered handles pays a few small pages, not a page
// of entries for each. Handles beyond the dense range (a host may push any number) go to a map.
// Not locked: the owner guards it. Entry addresses stay valid until the next Get.
#pragma once

#include <cstdint>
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
    const uint32_t slot = pages_[page]->slots[handle & kPageMask];
    return slot == 0 ? nullptr : &entries_[slot - 1];
  }

  // The entry of `handle`, made (default-constructed) when needed.
  T& Get(DWORD handle) {
    if (handle >= kDenseLimit) return sparse_[handle];
    const size_t page = handle >> kPageBits;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    uint32_t& slot = pages_[page]->slots[handle & kPageMask];
    if (slot == 0) {
      entries_.emplace_back();
      slot = static_cast<uint32_t>(entries_.size());
    }
    return entries_[slot - 1];
  }

  void Clear() {
    pages_.clear();
    entries_.clear();
    sparse_.clear();
  }

 private:
  static constexpr unsigned kPageBits = 10;
  static constexpr DWORD kPageMask = (1u << kPageBits) - 1;
  static constexpr DWORD kDenseLimit = 1u << 24;  // a directory of at most 16,384 pages
  struct Page {
    uint32_t slots[1u << kPageBits] = {};  // 1 + index into entries_; 0 for none
  };
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<T> entries_;
  std::map<DWORD, T> sparse_;
};

}  // namespace opcData
