/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call asks for the length, the second
 * fills a string of exactly that size. The window-text helpers build on these conversions.
 */
#include "platform/text/text_convert.h"

namespace text {

std::wstring ToWide(std::string_view utf8) {
  // The Windows call treats a source length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  // With an explicit source length no terminator is counted: the 6 bytes of 温度 need 2 characters.
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), needed);
  return out;
}

std::string ToNarrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string ToNarrow(const wchar_t* utf16) {
  return utf16 ? ToNarrow(std::wstring_view(utf16)) : std::string();
}

std::string GetWindowTextUtf8(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, buffer.data(), length + 1);
  // Drops the room for the terminator.
  buffer.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return ToNarrow(buffer);
}

bool SetWindowTextUtf8(HWND window, std::string_view utf8) {
  return SetWindowTextW(window, ToWide(utf8).c_str()) != FALSE;
}

}  // namespace text
