/*
 * Keeps the declared tags in a vector, with two maps that turn a name or a handle into an index
 * into it. Changes take the lock exclusively and update all three together; lookups share it and
 * hand out copies, so no caller holds a reference into the vector. Tags are only appended or
 * cleared as a whole, which keeps the stored indexes valid.
 */
#include "drumlin/tag_list.h"

#include "drumlin/name_table.h"

namespace Du_REZ {
namespace {
constexpr DWORD kReadable = 0x1;
constexpr DWORD kWriteable = 0x2;

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockShared(lock_); }
  ~SharedLock() { ReleaseSRWLockShared(lock_); }

 private:
  SRWLOCK* lock_;
};

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }

 private:
  SRWLOCK* lock_;
};
}  // namespace

DWORD CTagList::Add(const std::string& name, VARTYPE canonicalType, bool readOnly) {
  ExclusiveLock lock(&lock_);
  if (by_name_.count(name)) return kDuplicate;
  const DWORD handle = opcData::CNameTable::Instance().GetHandle(name);
  // A read-only tag gets 0x1, any other 0x1 | 0x2 = 0x3.
  tags_.push_back(TagRecord{name, canonicalType, readOnly ? kReadable : kReadable | kWriteable, handle});
  by_name_.emplace(name, tags_.size() - 1);
  by_handle_.emplace(handle, tags_.size() - 1);
  return handle;
}

bool CTagList::FindByName(const std::string& name, TagRecord* out) {
  SharedLock lock(&lock_);
  auto found = by_name_.find(name);
  if (found == by_name_.end()) return false;
  // Copied under the lock, since a later Add may move the vector's elements. A null out only asks
  // whether the tag exists.
  if (out) *out = tags_[found->second];
  return true;
}

bool CTagList::FindForPush(std::string_view name, DWORD* handle, std::string* listedName) {
  SharedLock lock(&lock_);
  // Hosts push in the order they declared their tags: try the tag after the last one pushed
  // before searching (a search costs a few cache misses in a large list, the guess one compare).
  size_t index = push_hint_.load(std::memory_order_relaxed) + 1;
  // With 3 tags and a hint of 2, index 3 wraps to 0. In an empty list 0 is still out of range, so
  // the next test falls through to the search.
  if (index >= tags_.size()) index = 0;  // the next pass over the tags
  if (index >= tags_.size() || tags_[index].name != name) {
    auto found = by_name_.find(name);
    if (found == by_name_.end()) return false;
    index = found->second;
  }
  // Several pushes may store this at once under the shared lock, hence the atomic. Relaxed order
  // is enough because the name comparison checks every guess.
  push_hint_.store(index, std::memory_order_relaxed);
  const TagRecord& tag = tags_[index];
  *handle = tag.handle;
  *listedName = tag.name;
  return true;
}

bool CTagList::FindByHandle(DWORD handle, TagRecord* out) {
  SharedLock lock(&lock_);
  auto found = by_handle_.find(handle);
  if (found == by_handle_.end()) return false;
  if (out) *out = tags_[found->second];
  return true;
}

std::vector<std::string> CTagList::Names() {
  SharedLock lock(&lock_);
  std::vector<std::string> names;
  names.reserve(tags_.size());
  for (const TagRecord& tag : tags_) names.push_back(tag.name);
  return names;
}

void CTagList::Clear() {
  ExclusiveLock lock(&lock_);
  push_hint_ = 0;
  tags_.clear();
  by_name_.clear();
  by_handle_.clear();
}

size_t CTagList::Size() {
  SharedLock lock(&lock_);
  return tags_.size();
}

}  // namespace Du_REZ
