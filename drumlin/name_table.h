// opcData::CNameTable: the process-wide two-way map tag name <-> tag handle. Handles start at 1,
// are given to every name anyone asks about (the host's AddTag and the item IDs clients ask for),
// and are never taken back or reused.
#pragma once

#include <map>
#include <string>

#include <windows.h>

#include "drumlin/threading_object.h"

namespace opcData {

class CNameTable {
 public:
  static CNameTable& Instance();

  // The handle of `name`, created when the name is new.
  DWORD GetHandle(const std::string& name);
  // The name of `handle`, or an empty string when no name has it.
  std::string GetName(DWORD handle);

 private:
  CNameTable() = default;

  thread::CCriticalSection lock_;  // guards everything below
  std::map<std::string, DWORD> handles_;  // byte-wise (case-sensitive) order
  std::map<DWORD, std::string> names_;
  DWORD next_handle_ = 1;
};

}  // namespace opcData
