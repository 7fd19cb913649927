/*
 * Turns tag names into stable numeric handles and back: one lock covers the lookup and both
 * inserts, so two threads asking first for the same name get the same handle.
 */
#include "drumlin/name_table.h"

namespace opcData {

CNameTable& CNameTable::Instance() {
  static CNameTable table;
  return table;
}

DWORD CNameTable::GetHandle(const std::string& name) {
  thread::CCritSectLocker lock(lock_);
  auto found = handles_.find(name);
  if (found != handles_.end()) return found->second;
  const DWORD handle = next_handle_++;
  handles_.emplace(name, handle);
  names_.emplace(handle, name);
  return handle;
}

std::string CNameTable::GetName(DWORD handle) {
  thread::CCritSectLocker lock(lock_);
  auto found = names_.find(handle);
  return found == names_.end() ? std::string() : found->second;
}

}  // namespace opcData
