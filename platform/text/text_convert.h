// Text conversion at the edges of the programs.
//
// Inside Ferrow, Harlin and Drumlin every narrow string is UTF-8: item IDs, server and group names,
// values shown as text, the project file's strings, the messages to and from the data centre and
// the strings that cross the Drumlin export. Windows and COM speak UTF-16, so text is converted
// exactly where it leaves or enters the program: window texts and controls (the W functions),
// every OPC and COM call (LPWSTR, BSTR), and file APIs. The thread's ANSI code page is never used,
// so Chinese texts survive whatever locale the machine runs in.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace text {

// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring ToWide(std::string_view utf8);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string ToNarrow(std::wstring_view utf16);
// Null-tolerant forms for pointers that come from COM peers.
std::string ToNarrow(const wchar_t* utf16);

// Window texts in UTF-8.
std::string GetWindowTextUtf8(HWND window);
bool SetWindowTextUtf8(HWND window, std::string_view utf8);

}  // namespace text
