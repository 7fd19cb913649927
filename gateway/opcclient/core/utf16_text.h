// The one text conversion the portable code needs: UTF-16 found in files and OPC streams to the
// program's UTF-8. (Conversions at Windows API edges use platform/text instead.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace opcclient::core {

// UTF-16 little-endian bytes (an odd last byte is ignored) as UTF-8. An unpaired surrogate becomes
// U+FFFD, so no text is refused and the result is always valid UTF-8.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);

// Whether `text` is well-formed UTF-8. Project files of older gateway versions hold names in the
// ANSI code page; the Windows layer uses this to tell them apart.
bool IsValidUtf8(std::string_view text);

}  // namespace opcclient::core
