// Du_REZ::CTagList: the tags the host declared with AddTag, in declaration order. Process-wide.
// The host adds from one thread while COM threads browse and look tags up, so the list is
// guarded by a reader/writer lock; lookups by name and by handle are indexed, since the host
// pushes every value by name.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <windows.h>
#include <wtypes.h>

namespace Du_REZ {

struct TagRecord {
  std::string name;  // the fully qualified item ID, UTF-8
  VARTYPE canonicalType = VT_EMPTY;
  DWORD accessRights = 0;  // OPC_READABLE, or OPC_READABLE | OPC_WRITEABLE
  DWORD handle = 0;
};

class CTagList {
 public:
  static constexpr DWORD kDuplicate = 0xFFFFFFFF;

  CTagList() { InitializeSRWLock(&lock_); }
  CTagList(const CTagList&) = delete;
  CTagList& operator=(const CTagList&) = delete;

  // Appends a tag and returns its handle (from the name table); kDuplicate when a tag of that
  // name (byte-wise, case-sensitive) is listed already.
  DWORD Add(const std::string& name, VARTYPE canonicalType, bool readOnly);
  bool FindByName(const std::string& name, TagRecord* out);
  // The host's push: handle and name of the tag called `name`, without copying the whole record.
  bool FindForPush(std::string_view name, DWORD* handle, std::string* listedName);
  bool FindByHandle(DWORD handle, TagRecord* out);
  // The tag names in declaration order.
  std::vector<std::string> Names();
  void Clear();
  size_t Size();

 private:
  SRWLOCK lock_;
  std::vector<TagRecord> tags_;                    // declaration order
  // Looked up by any string type, so a push by name builds no key string.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> by_name_;  // -> index into tags_
  std::unordered_map<DWORD, size_t> by_handle_;      // -> index into tags_
  std::atomic<size_t> push_hint_{0};  // the index last found by FindForPush; only a guess
};

}  // namespace Du_REZ
