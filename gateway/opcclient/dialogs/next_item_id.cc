/*
 * Works out the ID for the next copy of an item by counting up the decimal digits in its text.
 * NextItemId tries the word-dot-bit form first when asked to, and falls back to NextPlainId when
 * the ID does not have that form. Both ways add one with Increment, which works on characters, so
 * a long run of digits cannot overflow. The functions keep no state.
 */
#include "gateway/opcclient/dialogs/next_item_id.h"

#include <cstdio>

namespace opcclient::dialogs {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t TrailingDigits(std::string_view text) {
  size_t count = 0;
  while (count < text.size() && IsDigit(text[text.size() - 1 - count])) ++count;
  return count;
}

// "9" -> "10", "09" -> "10", "007" -> "008": the digits plus one, as wide as before or wider.
std::string Increment(std::string digits) {
  // The carry runs leftwards from the last digit: "199" turns both nines to 0, stops at the 1 and
  // gives "200". Only digits that are all nines, or no digits, get past the loop.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

std::string StripLeadingZeros(std::string digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

std::string NextPlainId(std::string_view itemId) {
  const size_t count = TrailingDigits(itemId);
  if (count == 0) return std::string(itemId) + "0";
  const std::string_view head = itemId.substr(0, itemId.size() - count);
  std::string digits(itemId.substr(itemId.size() - count));
  // Digits with a leading zero keep their width ("%0*d"); others are plain decimal.
  const bool padded = digits[0] == '0';
  std::string next = Increment(digits);
  if (!padded) next = StripLeadingZeros(next);
  return std::string(head) + next;
}

}  // namespace

std::string BitWordId(std::string_view itemId) {
  const size_t dot = itemId.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(itemId.substr(0, dot));
}

std::string NextItemId(std::string_view itemId, bool bit) {
  if (itemId.empty()) return {};
  if (bit) {
    const size_t dot = itemId.rfind('.');
    const size_t count = TrailingDigits(itemId);
    // The digits must reach back exactly to the last dot: in "W4.07" the dot is at 2, which is 5 -
    // 2 - 1. The limit of nine digits keeps std::stoi within the range of int.
    if (dot != std::string_view::npos && count > 0 && dot == itemId.size() - count - 1 && count <= 9) {
      const int number = std::stoi(std::string(itemId.substr(dot + 1)));
      const std::string_view word = itemId.substr(0, dot);
      char bitText[16];
      if (number < 15) {
        std::snprintf(bitText, sizeof(bitText), "%02d", number + 1);
        return std::string(word) + "." + bitText;
      }
      // The next word's first bit: the word's number as plain decimal.
      const size_t wordDigits = TrailingDigits(word);
      std::string nextWord = NextPlainId(word);
      if (wordDigits > 0) {
        const std::string_view head = word.substr(0, word.size() - wordDigits);
        // The word loses its padding here, unlike in NextPlainId: "W009.15" becomes "W10.00". A
        // word without digits keeps the appended zero from above, so "W.15" becomes "W0.00".
        nextWord = std::string(head) + StripLeadingZeros(Increment(std::string(word.substr(head.size()))));
      }
      return nextWord + ".00";
    }
  }
  return NextPlainId(itemId);
}

}  // namespace opcclient::dialogs
