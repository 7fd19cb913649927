/*
 * Replaces files through a temporary neighbour and reads whole files into memory. The overload for
 * bytes passes WriteAll as the writer to the general one, which creates the temporary and then
 * moves or deletes it.
 */
#include "platform/win/replace_file.h"

#include "platform/win/scoped_handle.h"

namespace win {

std::wstring ReplacingTemporaryPath(const std::wstring& path) { return path + L".saving"; }

bool WriteFileReplacing(const std::wstring& path, const std::function<bool(HANDLE file)>& write) {
  const std::wstring temporary = ReplacingTemporaryPath(path);
  bool ok;
  {
    // CREATE_ALWAYS overwrites a temporary left by an interrupted run. Share mode 0 makes a second
    // opening fail while this one lasts.
    ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    ok = write(file.get());
    // On the disk before the rename, or a crash just after it could leave an empty file in place.
    ok = ok && FlushFileBuffers(file.get());
  }  // closed before the move: an open file cannot be renamed
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

bool WriteFileReplacing(const std::wstring& path, std::string_view bytes) {
  return WriteFileReplacing(path, [bytes](HANDLE file) { return WriteAll(file, bytes.data(), bytes.size()); });
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB as 1, 1
    // and 0.5. A short write just continues from where it stopped.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  // Below 2 GiB the remaining size fits the DWORD that ReadFile takes.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart >= (1LL << 31)) return false;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    // Reading 0 bytes means the file shrank meanwhile; `bytes` then holds incomplete content. An
    // empty file skips the loop and succeeds.
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) ||
        read == 0)
      return false;
    done += read;
  }
  return true;
}

}  // namespace win
