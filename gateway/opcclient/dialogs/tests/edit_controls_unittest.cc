// The filtering edit controls on real edit windows: typed characters and pasted texts.
#include "gateway/opcclient/dialogs/edit_controls.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "gateway/opcclient/dialogs/tests/dialog_driver.h"

namespace opcclient::dialogs::testing {
namespace {

// Attaches the filtering controls to a real edit window, feeds it characters and clipboard texts
// and reads back what got through; number formatting and parsing are called directly. EditWindow
// lives on the test's own thread, so a sent message has been handled before the next statement
// runs. The mode tests take their expectations from ModeCase.
constexpr int kEditId = 100;

// A parent window with one edit control, on this thread.
class EditWindow {
 public:
  EditWindow() {
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 200, 50, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 180, 20, parent_,
                    reinterpret_cast<HMENU>(kEditId), nullptr, nullptr);
  }
  // Destroying the parent also destroys the edit control, its child.
  ~EditWindow() { DestroyWindow(parent_); }
  HWND parent() const { return parent_; }
  HWND edit() const { return GetDlgItem(parent_, kEditId); }
  void Type(wchar_t c) const { SendMessageW(edit(), WM_CHAR, c, 1); }
  // Qualified, because the member's own name hides the helper function.
  std::wstring Text() const { return testing::Text(parent_, kEditId); }

 private:
  HWND parent_;
};

// The accepted characters must be in ASCII order, since the test types them in that order: the
// minus before the digits, capitals before small letters.
struct ModeCase {
  const char* name;
  CNumericEdit::Mode mode;
  const wchar_t* accepted;  // of the printable ASCII characters, exactly these
};

class NumericEditModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NumericEditModeTest, TakesExactlyItsCharacters) {
  EditWindow window;
  // Declared after the window and so destroyed before it, while the edit control still exists.
  CNumericEdit edit(GetParam().mode);
  ASSERT_TRUE(edit.Attach(window.parent(), kEditId));
  for (wchar_t c = 0x20; c < 0x7F; ++c) window.Type(c);
  EXPECT_EQ(window.Text(), GetParam().accepted);
  // Control characters always pass: backspace removes the last character.
  window.Type(L'\b');
  const std::wstring accepted = GetParam().accepted;
  EXPECT_EQ(window.Text(), accepted.substr(0, accepted.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(Modes, NumericEditModeTest,
                         ::testing::Values(ModeCase{"Unsigned", CNumericEdit::Mode::kUnsigned, L"0123456789"},
                                           ModeCase{"Signed", CNumericEdit::Mode::kSigned, L"-0123456789"},
                                           ModeCase{"Octal", CNumericEdit::Mode::kOctal, L"01234567"},
                                           ModeCase{"Hex", CNumericEdit::Mode::kHex, L"0123456789ABCDEFabcdef"}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(RealNumEditTest, TakesDigitsSignPointAndExponent) {
  EditWindow window;
  CRealNumEdit edit;
  ASSERT_TRUE(edit.Attach(window.parent(), kEditId));
  for (wchar_t c = 0x20; c < 0x7F; ++c) window.Type(c);
  // What gets through is no valid number: the filter judges single characters, not the form of the
  // whole text.
  EXPECT_EQ(window.Text(), L"-.0123456789Ee");
  SetText(window.parent(), kEditId, L"-1.5e2");
  ASSERT_TRUE(edit.Value().has_value());
  EXPECT_DOUBLE_EQ(*edit.Value(), -150.0);
}

TEST(NumericEditTest, ShowsAndReadsNumbersInItsMode) {
  struct Case {
    CNumericEdit::Mode mode;
    uint32_t value;
    const char* text;
  };
  // The value travels as 32 unsigned bits: -42 is stored as 4294967254 and written with its sign
  // again in signed mode. Octal 8 is "10".
  for (const Case& c : {Case{CNumericEdit::Mode::kUnsigned, 4294967295u, "4294967295"},
                        Case{CNumericEdit::Mode::kSigned, static_cast<uint32_t>(-42), "-42"},
                        Case{CNumericEdit::Mode::kOctal, 8, "10"}, Case{CNumericEdit::Mode::kHex, 0x409, "409"}}) {
    EXPECT_EQ(CNumericEdit::Format(c.value, c.mode), c.text);
    const auto back = CNumericEdit::Parse(c.text, c.mode);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(static_cast<uint32_t>(*back), c.value) << c.text;
  }
  // Beyond 32 bits, or not a number of the mode: no value.
  EXPECT_FALSE(CNumericEdit::Parse("4294967296", CNumericEdit::Mode::kUnsigned).has_value());
  EXPECT_FALSE(CNumericEdit::Parse("", CNumericEdit::Mode::kUnsigned).has_value());
  EXPECT_FALSE(CNumericEdit::Parse("8", CNumericEdit::Mode::kOctal).has_value());
}

// The whole text is refused, not just its "a": "12" must not appear either. The second paste
// therefore meets an empty control and leaves exactly "125".
TEST(NumericEditTest, PastingRefusesATextWithOneForeignCharacter) {
  EditWindow window;
  CNumericEdit edit;
  ASSERT_TRUE(edit.Attach(window.parent(), kEditId));
  ASSERT_TRUE(PutOnClipboard(L"12a"));
  SendMessageW(window.edit(), WM_PASTE, 0, 0);
  EXPECT_EQ(window.Text(), L"");
  ASSERT_TRUE(PutOnClipboard(L"125"));
  SendMessageW(window.edit(), WM_PASTE, 0, 0);
  EXPECT_EQ(window.Text(), L"125");
}

}  // namespace
}  // namespace opcclient::dialogs::testing
