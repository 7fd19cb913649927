/*
 * Filters what the user types or pastes into a dialog's edit controls and turns the field text
 * into numbers and back. Attach hooks Proc onto the control with the object's address as its data.
 * Proc asks the virtual Accepts about each character and lets accepted input go on to the
 * control's normal handling. That filter sees single characters only, so "1-2" can stand in a
 * signed field. Whether the whole text is a number is decided later, by Parse or the Value
 * methods.
 */
#include "gateway/opcclient/dialogs/edit_controls.h"

#include <commctrl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/text/text_convert.h"

namespace opcclient::dialogs {
namespace {

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

// The clipboard's text, or nothing when it holds none.
std::optional<std::wstring> ClipboardText(HWND owner) {
  // The clipboard is opened only when it offers Unicode text, so this early return never leaves it
  // open. Past this line every path must reach CloseClipboard, or other windows could not open the
  // clipboard.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(owner)) return std::nullopt;
  std::optional<std::wstring> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Copies the characters while the memory is locked; the pointer must not be used after
      // GlobalUnlock.
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

}  // namespace

// Covers an object that dies before its window: without the removal, Proc would run with the
// address of a destroyed object. When the window went first, WM_NCDESTROY has already set hwnd_ to
// null.
CEditBase::~CEditBase() {
  if (hwnd_ && IsWindow(hwnd_)) RemoveWindowSubclass(hwnd_, &CEditBase::Proc, 0);
}

bool CEditBase::Attach(HWND dialog, int id) {
  hwnd_ = GetDlgItem(dialog, id);
  if (!hwnd_) return false;
  // The procedure together with id 0 identifies the subclass, so both RemoveWindowSubclass calls
  // must name the same pair.
  return SetWindowSubclass(hwnd_, &CEditBase::Proc, 0, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

// Control characters count as accepted, so a pasted "12" with a line break after it is not refused
// here. Empty text passes too.
bool CEditBase::AcceptsText(std::wstring_view text) const {
  for (wchar_t c : text) {
    if (!IsControl(c) && !Accepts(c)) return false;
  }
  return true;
}

std::string CEditBase::Text() const { return hwnd_ ? text::GetWindowTextUtf8(hwnd_) : std::string(); }

void CEditBase::SetText(std::string_view text) {
  if (hwnd_) text::SetWindowTextUtf8(hwnd_, text);
}

LRESULT CALLBACK CEditBase::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
  auto* edit = reinterpret_cast<CEditBase*>(self);
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<wchar_t>(wParam);
      if (!IsControl(c) && !edit->Accepts(c)) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    }
    case WM_PASTE: {
      const std::optional<std::wstring> text = ClipboardText(hwnd);
      // A paste is taken or refused as a whole. When the clipboard gives no text, the message goes
      // on to the control unchanged.
      if (text && !edit->AcceptsText(*text)) {
        MessageBeep(MB_OK);
        return 0;
      }
      break;
    }
    case WM_NCDESTROY:
      // The window is going away: after this, Text returns an empty string, SetText does nothing
      // and the destructor leaves the handle alone. The message itself must still reach
      // DefSubclassProc.
      RemoveWindowSubclass(hwnd, &CEditBase::Proc, 0);
      edit->hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

bool CNumericEdit::Accepts(wchar_t c) const {
  switch (mode_) {
    case Mode::kUnsigned:
      return c >= L'0' && c <= L'9';
    case Mode::kSigned:
      return (c >= L'0' && c <= L'9') || c == L'-';
    case Mode::kOctal:
      return c >= L'0' && c <= L'7';
    case Mode::kHex:
      return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
  }
  return false;
}

std::string CNumericEdit::Format(uint32_t value, Mode mode) {
  // The longest result is octal: 0xFFFFFFFF gives "37777777777", 11 digits and the terminator.
  char text[16];
  switch (mode) {
    case Mode::kUnsigned:
      std::snprintf(text, sizeof(text), "%u", value);
      break;
    case Mode::kSigned:
      std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(value));
      break;
    case Mode::kOctal:
      std::snprintf(text, sizeof(text), "%o", value);
      break;
    case Mode::kHex:
      std::snprintf(text, sizeof(text), "%X", value);
      break;
  }
  return text;
}

void CNumericEdit::SetValue(uint32_t value) { SetText(Format(value, mode_)); }

// Reads digit by digit and refuses the whole text at the first character that does not fit the
// base: "FF" is 255 in hex mode, while "8" is refused in octal mode. A minus sign counts only in
// front and only in signed mode; alone it is no number.
std::optional<int64_t> CNumericEdit::Parse(std::string_view text, Mode mode) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (mode == Mode::kSigned && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  const int base = mode == Mode::kOctal ? 8 : mode == Mode::kHex ? 16 : 10;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checking after each digit keeps `value` within 32 bits before the next multiplication, so
    // the 64-bit arithmetic cannot overflow however long the text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (mode == Mode::kSigned) {
    // The negative range reaches one further than the positive one: "-2147483648" is accepted,
    // "2147483648" is not.
    if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return std::nullopt;
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  }
  return static_cast<int64_t>(value);
}

std::optional<int64_t> CNumericEdit::Value() const { return Parse(Text(), mode_); }

bool CRealNumEdit::Accepts(wchar_t c) const {
  return (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == L'E' || c == L'e';
}

std::optional<double> CRealNumEdit::Value() const {
  const std::string text = Text();
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old value would make a good
  // number look bad.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "1.5E3" gives 1500, but for "1E" strtod stops before the "E"
  // and the result is nothing.
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace opcclient::dialogs
