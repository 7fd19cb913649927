// A fresh directory under the temporary folder for one test, removed with its files afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "platform/text/text_convert.h"

namespace cloudlink::testing {

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = text::ToNarrow(base) + "cloudlink_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(++counter) + "_目录\\";
    CreateDirectoryW(text::ToWide(path_).c_str(), nullptr);
  }
  ~TempDir() {
    WIN32_FIND_DATAW found;
    const std::wstring dir = text::ToWide(path_);
    HANDLE search = FindFirstFileW((dir + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
  }
  // The path of a file inside, in UTF-8.
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileW(text::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(text::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesW(text::ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace cloudlink::testing
