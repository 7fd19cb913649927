// process_census.exe NAME...: one line per running process of the Wine prefix whose executable
// name is one of NAMEs: its memory (private bytes and working set), handle and thread counts, read
// from inside the prefix (Toolhelp, GetProcessMemoryInfo, GetProcessHandleCount).
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/text_convert.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> names(argv + 1, argv + argc);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{sizeof entry};
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    bool wanted = names.empty();
    for (const std::wstring& name : names) wanted = wanted || _wcsicmp(name.c_str(), entry.szExeFile) == 0;
    if (!wanted) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    DWORD handles = 0;
    if (process) {
      GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
      GetProcessHandleCount(process, &handles);
      CloseHandle(process);
    }
    std::printf("%s pid=%lu private_kb=%llu working_set_kb=%llu handles=%lu threads=%lu\n",
                text::ToNarrow(entry.szExeFile).c_str(), entry.th32ProcessID,
                static_cast<unsigned long long>(memory.PrivateUsage / 1024),
                static_cast<unsigned long long>(memory.WorkingSetSize / 1024), handles, entry.cntThreads);
  }
  CloseHandle(snapshot);
  return 0;
}
