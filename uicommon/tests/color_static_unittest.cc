/*
 * Prints a label into a memory picture and checks its pixels and window text, before and after the
 * text and background change.
 */
#include "uicommon/color_static.h"

#include <gtest/gtest.h>

#include "platform/text/text_convert.h"
#include "uicommon/tests/ui_test_support.h"

namespace uicommon::testing {
namespace {

TEST(ColorStaticTest, PaintsItsTextInItsColoursAndFont) {
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
  CColorStatic label;
  ASSERT_TRUE(label.Create(parent, "Ferrow 工业通用云OPC系统", RECT{0, 0, 240, 40}, 1001));
  label.SetTextColor(RGB(200, 0, 0));
  label.SetBackgroundColor(RGB(0, 0, 90));
  // Without antialiasing the glyph pixels have exactly the text colour, which BoundsOf needs for
  // its exact comparison.
  HFONT big = CreateFontW(-24, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, L"Tahoma");
  label.SetFont(big);

  Picture picture(240, 40);
  picture.Print(label.hwnd());
  // The last pixel of the 240 by 40 label, beyond the left-aligned text, shows the background.
  EXPECT_EQ(picture.At(239, 39), RGB(0, 0, 90));
  const RECT text = picture.BoundsOf(RGB(200, 0, 0));
  EXPECT_GT(text.bottom - text.top, 12);  // the large font, not the dialog font
  EXPECT_EQ(text::GetWindowTextUtf8(label.hwnd()), "Ferrow 工业通用云OPC系统");

  label.SetText("关于");
  EXPECT_EQ(text::GetWindowTextUtf8(label.hwnd()), "关于");
  label.SetBackgroundColor(RGB(255, 255, 0));
  picture.Print(label.hwnd());
  EXPECT_EQ(picture.At(239, 39), RGB(255, 255, 0));

  DestroyWindow(parent);
  DeleteObject(big);
}

}  // namespace
}  // namespace uicommon::testing
