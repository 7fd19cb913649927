// Edit controls that refuse what they cannot hold: a typed key or a pasted text with a character
// outside the accepted set is refused with a beep; control characters (backspace, Ctrl+C, ...)
// always pass. Each attaches to an edit control of a dialog (subclassing it) and lives at least as
// long as the dialog's window.
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace opcclient::dialogs {

class CEditBase {
 public:
  CEditBase() = default;
  virtual ~CEditBase();
  CEditBase(const CEditBase&) = delete;
  CEditBase& operator=(const CEditBase&) = delete;

  // Attaches to control `id` of `dialog`; false when there is no such control.
  bool Attach(HWND dialog, int id);
  HWND hwnd() const { return hwnd_; }

  // Whether the control takes character `c` (never asked about control characters).
  virtual bool Accepts(wchar_t c) const = 0;
  // Whether every character of `text` passes.
  bool AcceptsText(std::wstring_view text) const;

  std::string Text() const;
  void SetText(std::string_view text);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self);

  HWND hwnd_ = nullptr;
};

// Whole numbers in one of four modes.
class CNumericEdit : public CEditBase {
 public:
  enum class Mode {
    kUnsigned,  // "%u": digits
    kSigned,    // "%d": digits and "-"
    kOctal,     // "%o": 0 to 7
    kHex,       // "%X": hexadecimal digits
  };
  explicit CNumericEdit(Mode mode = Mode::kUnsigned) : mode_(mode) {}

  bool Accepts(wchar_t c) const override;
  // Shows `value` in the mode's format (a signed mode reads the bits as signed).
  void SetValue(uint32_t value);
  // The text read in the mode's base; nothing when it is empty, malformed or beyond 32 bits.
  std::optional<int64_t> Value() const;
  // The text in the mode's base, for tests and callers that keep the text.
  static std::optional<int64_t> Parse(std::string_view text, Mode mode);
  static std::string Format(uint32_t value, Mode mode);

 private:
  Mode mode_;
};

// Real numbers as typed: digits, "-", ".", "E" and "e".
class CRealNumEdit : public CEditBase {
 public:
  bool Accepts(wchar_t c) const override;
  // The text as a number; nothing when it is not one.
  std::optional<double> Value() const;
};

}  // namespace opcclient::dialogs
