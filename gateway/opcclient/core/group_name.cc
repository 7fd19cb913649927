#include "gateway/opcclient/core/group_name.h"

#include <cctype>

namespace opcclient::core {
namespace {

constexpr size_t kMaxLength = 32;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The longest prefix of at most `maxBytes` bytes that does not end inside a UTF-8 character.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text plus one, without leading zeros; works for any number of digits.
std::string Increment(std::string_view digits) {
  size_t first = 0;
  while (first + 1 < digits.size() && digits[first] == '0') ++first;
  std::string number(digits.substr(first));
  if (number.empty()) number = "0";
  for (size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return number;
    }
    number[i] = '0';
  }
  return "1" + number;
}

}  // namespace

bool ContainsGroupName(std::span<const std::string> existing, std::string_view name) {
  for (const std::string& other : existing) {
    if (EqualsIgnoringCase(other, name)) return true;
  }
  return false;
}

std::string MakeUniqueGroupName(std::string_view name, std::span<const std::string> existing) {
  if (!ContainsGroupName(existing, name)) return std::string(name);
  std::string_view base = Utf8Prefix(name, kMaxLength);
  size_t digitsStart = base.size();
  while (digitsStart > 0 && IsDigit(base[digitsStart - 1])) --digitsStart;
  std::string number = digitsStart < base.size() ? Increment(base.substr(digitsStart)) : "1";
  base = base.substr(0, digitsStart);
  // Each number gives a new candidate, so this ends after at most a few tries per existing name.
  while (number.size() < kMaxLength) {
    std::string candidate(Utf8Prefix(base, kMaxLength - number.size()));
    candidate += number;
    if (!ContainsGroupName(existing, candidate)) return candidate;
    number = Increment(number);
  }
  return std::string(name);
}

}  // namespace opcclient::core
