// "Write beside the file, then replace it": a file is rewritten by writing a temporary file in the
// same folder, flushing it to the disk, and only then moving it over the old one (a rename within
// one volume). A crash, a full disk or a failing writer at any moment leaves either the whole old
// file or the whole new one, never a half-written file; the temporary is removed on failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

namespace win {

// Writes through `write`, which gets the open temporary file and returns false to abandon the
// change. True when the new content is in place.
bool WriteFileReplacing(const std::wstring& path, const std::function<bool(HANDLE file)>& write);
bool WriteFileReplacing(const std::wstring& path, std::string_view bytes);

// Writes all `size` bytes at the file's position.
bool WriteAll(HANDLE file, const void* data, size_t size);
// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// The name of the temporary beside `path`.
std::wstring ReplacingTemporaryPath(const std::wstring& path);

}  // namespace win
