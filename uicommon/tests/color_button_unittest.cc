// CColorButton's picture, pixel by pixel, in every state: the face, the rings of the edge from the
// outside in, the caption's offsets, the focus rectangle; and the real button on a frame's tool
// bar, which takes new colours, draws when its parent passes WM_DRAWITEM on, and sends its command.
#include "uicommon/color_button.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/app/frame_window.h"
#include "uicommon/tests/ui_test_support.h"

namespace uicommon::testing {
namespace {

constexpr int kWidth = 80, kHeight = 30;
// Every role its own colour, so a pixel tells which role painted it.
const ColorButtonColors kColors{RGB(1, 1, 1),    RGB(0, 255, 0),   RGB(220, 220, 220), RGB(10, 20, 30),
                                RGB(40, 50, 60), RGB(70, 80, 90), RGB(100, 110, 120)};
constexpr COLORREF kBlack = RGB(0, 0, 0);

struct EdgeCase {
  const char* name;
  unsigned state;
  // Colours of the rings from the outside in, as (top-left, bottom-right) pairs.
  std::vector<std::pair<COLORREF, COLORREF>> rings;
  COLORREF face;
};

const EdgeCase kEdges[] = {
    {"Raised", kButtonNormal, {{kColors.highlight, kColors.darkShadow}, {kColors.light, kColors.shadow}}, kColors.face},
    {"Pressed", kButtonPressed, {{kColors.darkShadow, kColors.darkShadow}, {kColors.shadow, kColors.shadow}}, kColors.face},
    {"Focused",
     kButtonFocused,
     {{kBlack, kBlack}, {kColors.highlight, kColors.darkShadow}, {kColors.light, kColors.shadow}},
     kColors.face},
    {"Default",
     kButtonDefault,
     {{kBlack, kBlack}, {kColors.highlight, kColors.darkShadow}, {kColors.light, kColors.shadow}},
     kColors.face},
    {"PressedWinsOverFocus",
     kButtonPressed | kButtonFocused,
     {{kColors.darkShadow, kColors.darkShadow}, {kColors.shadow, kColors.shadow}},
     kColors.face},
    {"Disabled", kButtonDisabled, {{kColors.highlight, kColors.darkShadow}, {kColors.light, kColors.shadow}},
     kColors.disabledFace},
};

void PrintTo(const EdgeCase& edge, std::ostream* out) { *out << edge.name; }

class ColorButtonEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ColorButtonEdgeTest, RingsFromTheOutsideInThenTheFace) {
  Picture picture(kWidth, kHeight);
  const RECT rect{0, 0, kWidth, kHeight};
  DrawColorButton(picture.dc(), rect, kColors, GetParam().state, L"运行");
  int i = 0;
  for (const auto& [topLeft, bottomRight] : GetParam().rings) {
    SCOPED_TRACE("ring " + std::to_string(i));
    EXPECT_EQ(picture.At(i, i), topLeft);                                   // top-left corner
    EXPECT_EQ(picture.At(kWidth / 3, i), topLeft);                          // top
    EXPECT_EQ(picture.At(i, kHeight / 2), topLeft);                         // left
    EXPECT_EQ(picture.At(kWidth - 1 - i, kHeight - 1 - i), bottomRight);   // bottom-right corner
    EXPECT_EQ(picture.At(kWidth / 3, kHeight - 1 - i), bottomRight);       // bottom
    EXPECT_EQ(picture.At(kWidth - 1 - i, kHeight / 2), bottomRight);       // right
    ++i;
  }
  EXPECT_EQ(picture.At(i, i + 1), GetParam().face);
  EXPECT_EQ(picture.At(kWidth - 1 - i, kHeight - 2 - i), GetParam().face);
}

INSTANTIATE_TEST_SUITE_P(States, ColorButtonEdgeTest, ::testing::ValuesIn(kEdges),
                         [](const auto& info) { return std::string(info.param.name); });

RECT CaptionBounds(unsigned state, COLORREF color) {
  Picture picture(kWidth, kHeight);
  DrawColorButton(picture.dc(), RECT{0, 0, kWidth, kHeight}, kColors, state, L"配置");
  return picture.BoundsOf(color);
}

TEST(ColorButtonTest, TheCaptionMovesDownRightWhenPressed) {
  const RECT normal = CaptionBounds(kButtonNormal, kColors.text);
  const RECT pressed = CaptionBounds(kButtonPressed, kColors.text);
  ASSERT_GT(normal.right, normal.left);
  EXPECT_EQ(pressed.left, normal.left + 2);
  EXPECT_EQ(pressed.top, normal.top + 2);
  // Centred: as much room left and right, within the one-pixel offset.
  EXPECT_LE(std::abs((normal.left + 1) - (kWidth - (normal.right + 1))), 1);
}

TEST(ColorButtonTest, ADisabledCaptionIsEmbossedWhiteBelowGrey) {
  const RECT white = CaptionBounds(kButtonDisabled, RGB(255, 255, 255));
  const RECT grey = CaptionBounds(kButtonDisabled, RGB(128, 128, 128));
  EXPECT_FALSE(CaptionBounds(kButtonDisabled, kColors.text).right);
  ASSERT_GT(grey.right, grey.left);
  EXPECT_EQ(white.right, grey.right + 2);
  EXPECT_EQ(white.bottom, grey.bottom + 2);
  const RECT normal = CaptionBounds(kButtonNormal, kColors.text);
  EXPECT_EQ(grey.left, normal.left);  // grey where the normal caption is: one pixel up and left
}

TEST(ColorButtonTest, TheFocusRectangleLiesFourPixelsInside) {
  Picture picture(kWidth, kHeight);
  DrawColorButton(picture.dc(), RECT{0, 0, kWidth, kHeight}, kColors, kButtonFocused, L"");
  // Dotted pixels (not the face) on a row or column between the edge's rings and the middle.
  auto dotsOnRow = [&](int y) {
    int dots = 0;
    for (int x = 5; x < kWidth - 5; ++x) dots += picture.At(x, y) != kColors.face;
    return dots;
  };
  auto dotsOnColumn = [&](int x) {
    int dots = 0;
    for (int y = 5; y < kHeight - 5; ++y) dots += picture.At(x, y) != kColors.face;
    return dots;
  };
  EXPECT_GT(dotsOnRow(4), kWidth / 4);
  EXPECT_GT(dotsOnRow(kHeight - 5), kWidth / 4);
  EXPECT_GT(dotsOnColumn(4), (kHeight - 10) / 4);
  EXPECT_GT(dotsOnColumn(kWidth - 5), (kHeight - 10) / 4);
  EXPECT_EQ(dotsOnRow(3), 0);
  EXPECT_EQ(dotsOnRow(5), 0);
  EXPECT_EQ(dotsOnColumn(3), 0);
  EXPECT_EQ(dotsOnColumn(5), 0);

  Picture unfocused(kWidth, kHeight);
  DrawColorButton(unfocused.dc(), RECT{0, 0, kWidth, kHeight}, kColors, kButtonDefault, L"");
  for (int x = 5; x < kWidth - 5; ++x) EXPECT_EQ(unfocused.At(x, 4), kColors.face);
}

// A frame with a tool bar holding the button, as the programs make it.
class ToolBarFrame : public app::FrameWindow {
 public:
  explicit ToolBarFrame(std::vector<UINT>& commands) {
    OnCommand(182, [&commands] { commands.push_back(182); });
  }
  bool Build() {
    app::Window::RegisterClass(L"ColorButtonTestFrame");
    if (!Create(L"ColorButtonTestFrame", L"test", nullptr) || !CreateToolBar()) return false;
    const RECT slot = AddToolBarSeparator(40);
    return button.Create(toolBar(), "运行", slot, 182);
  }
  CColorButton button;
};

TEST(ColorButtonTest, OnAToolBarItTakesItsColoursAndSendsItsCommand) {
  std::vector<UINT> commands;
  ToolBarFrame frame(commands);
  ASSERT_TRUE(frame.Build());
  EXPECT_EQ(frame.button.colors().face, GetSysColor(COLOR_BTNFACE));
  frame.button.SetColors(RGB(1, 1, 1), RGB(0, 255, 0));

  RECT client{};
  GetClientRect(frame.button.hwnd(), &client);
  Picture printed(client.right, client.bottom);
  printed.Print(frame.button.hwnd());
  EXPECT_EQ(printed.At(3, client.bottom / 2), RGB(0, 255, 0));
  EXPECT_TRUE(printed.Contains(RGB(1, 1, 1)));

  // The frame passes the tool bar's WM_DRAWITEM on to the button.
  Picture drawn(client.right, client.bottom);
  DRAWITEMSTRUCT item{ODT_BUTTON, 182, 0, ODA_DRAWENTIRE, ODS_SELECTED, frame.button.hwnd(), drawn.dc(), client, 0};
  EXPECT_TRUE(SendMessageW(frame.hwnd(), WM_DRAWITEM, 182, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(drawn.At(0, 0), GetSysColor(COLOR_3DDKSHADOW));  // pressed: the dark ring
  EXPECT_EQ(drawn.At(3, client.bottom / 2), RGB(0, 255, 0));

  SendMessageW(frame.button.hwnd(), BM_CLICK, 0, 0);
  EXPECT_EQ(commands, std::vector<UINT>{182});
}

}  // namespace
}  // namespace uicommon::testing
