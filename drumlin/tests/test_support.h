// Helpers shared by Drumlin's tests: waiting for a condition that worker threads bring about, and
// counting this process's threads and handles.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <vector>

namespace drumlin_test {

// Polls until `done` holds or `timeoutMs` passed; the result of the last poll.
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() > end) return false;
    Sleep(5);
  }
}

inline int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// This process's open handles, from the system's handle table (GetProcessHandleCount is a stub
// under Wine).
inline DWORD HandleCount() {
  struct Entry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<BYTE> buffer(1 << 20);
  ULONG needed = 0;
  LONG status;
  while ((status = query(16 /* SystemHandleInformation */, buffer.data(), static_cast<ULONG>(buffer.size()),
                         &needed)) == static_cast<LONG>(0xC0000004) /* length mismatch */) {
    buffer.resize(buffer.size() * 2);
  }
  if (status < 0) return 0;
  const ULONG entries = *reinterpret_cast<ULONG*>(buffer.data());
  const Entry* entry = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
  DWORD count = 0;
  const DWORD self = GetCurrentProcessId();
  for (ULONG i = 0; i < entries; ++i) {
    if (entry[i].ownerPid == self) ++count;
  }
  return count;
}

}  // namespace drumlin_test
