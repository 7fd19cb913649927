// A fresh directory under the temporary folder for one test, removed with its files afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "platform/text/text_convert.h"
#include "platform/win/replace_file.h"
#include "platform/win/scoped_handle.h"

namespace cloudlink::testing {

class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    // The process id and the counter keep directories apart between processes and within one. The
    // characters outside ASCII make each path depend on a correct UTF-8 to wide conversion.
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
        // Skips "." and ".." as directories. A real subdirectory would stay as well, and
        // RemoveDirectoryW then fails, since it removes empty directories only.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      // Closed before the removal, because the open search holds the directory.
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
  std::string bytes;
  // A failed read and an empty file both give an empty string.
  if (!win::ReadWholeFile(text::ToWide(path), bytes)) return {};
  return bytes;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS cuts an existing file to nothing first. If the open fails, nothing is written or
  // reported.
  win::ScopedHandle file(CreateFileW(text::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (file) win::WriteAll(file.get(), bytes.data(), bytes.size());
}

inline bool FileExists(const std::string& path) {
  // Also true for a directory.
  return GetFileAttributesW(text::ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace cloudlink::testing
