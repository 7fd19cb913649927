// The command route of a running program, driven as a person drives it: menu commands and button
// clicks as WM_COMMAND, keys as WM_KEYDOWN through the message loop, menus opened with
// WM_INITMENUPOPUP and their enabling and check marks read back from the menu.
#include <gtest/gtest.h>

#include "platform/app/tests/test_program.h"

namespace app::testing {
namespace {

// Each test gets a program of its own, so mappings and the trace do not carry over from one test
// to the next.
class CommandRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.app.ProcessCommandLine({}));
    frame_ = program_.frame();
    // A fatal check, because the helpers below use the frame without asking again.
    ASSERT_NE(frame_, nullptr);
  }
  // Takes the form of a menu choice: high word and `lParam` are zero. The message is sent, not
  // posted, so the trace can be read as soon as this returns.
  void Command(UINT id) { SendMessageW(frame_->hwnd(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  Trace& trace() { return program_.trace; }
  // The state the "view" menu shows for a command once it opens.
  UINT MenuState(UINT id, int submenu) {
    // `submenu` is the position in the menu bar, from 0. The opening message is what refreshes the
    // items, so it has to come before the state is read.
    HMENU popup = GetSubMenu(GetMenu(frame_->hwnd()), submenu);
    SendMessageW(frame_->hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), submenu);
    return GetMenuState(popup, id, MF_BYCOMMAND);
  }
  ProgrammableTarget* Target(const std::string& name) {
    if (name == "frame") return frame_;
    if (name == "left") return frame_->left;
    if (name == "right") return frame_->right;
    if (name == "document") return program_.document();
    // A name not listed above, a misspelt one included, ends up here as the application.
    return &program_.app;
  }

  TestProgram program_;
  TestFrame* frame_ = nullptr;
};

// One row of the route table: the targets that map the command and the one expected to run it.
struct RouteCase {
  const char* name;
  std::vector<std::string> mappedBy;
  const char* runsIn;  // empty: nobody runs it
};

// Each row leaves out the target that won the row before. Targets are listed in the reverse of the
// route, so a win cannot come from having been mapped first.
const RouteCase kRoutes[] = {
    {"FrameFirst", {"application", "document", "right", "left", "frame"}, "frame"},
    {"ThenTheActiveView", {"application", "document", "right", "left"}, "left"},
    {"ThenTheOtherViews", {"application", "document", "right"}, "right"},
    {"ThenTheDocument", {"application", "document"}, "document"},
    {"ThenTheApplication", {"application"}, "application"},
    {"NobodyMapsIt", {}, ""},
};

// GoogleTest finds this by argument lookup and shows the row's name in failure messages instead of
// its bytes.
void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.name; }

class CommandRouteOrderTest : public CommandRoutingTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CommandRouteOrderTest, TheFirstTargetOnTheRouteThatMapsTheCommandRunsIt) {
  for (const std::string& name : GetParam().mappedBy) Target(name)->Map(kCommandDelete);
  Command(kCommandDelete);
  const std::string expected = GetParam().runsIn;
  if (expected.empty()) {
    EXPECT_TRUE(trace().empty());
    // GetMenuState returns several flags in one number, so the one in question is masked out
    // before the comparison.
    EXPECT_EQ(MenuState(kCommandDelete, 0) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  } else {
    // The trace holds "target:command" entries. Comparing the whole of it also proves that no
    // second target ran the command.
    EXPECT_EQ(trace(), Trace{expected + ":" + std::to_string(kCommandDelete)});
  }
}

// The row names become part of the test names, which may hold only letters and digits here, hence
// names without spaces.
INSTANTIATE_TEST_SUITE_P(Route, CommandRouteOrderTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

// Both views map the command, so the focus alone decides which runs it. The focus goes to the
// window inside each view, as it would after a click.
TEST_F(CommandRoutingTest, TheViewWithTheFocusIsTheActiveOne) {
  frame_->left->Map(kCommandDelete);
  frame_->right->Map(kCommandDelete);
  SetFocus(frame_->right->content());
  Command(kCommandDelete);
  SetFocus(frame_->left->content());
  Command(kCommandDelete);
  EXPECT_EQ(trace(), (Trace{"right:32775", "left:32775"}));
}

TEST_F(CommandRoutingTest, AViewsContextMenuCommandsTakeTheFramesRoute) {
  frame_->Map(kCommandAlwaysOnTop, [](CommandUi& ui) { ui.SetCheck(true); });
  // The disabling comes from the right view although the left one opens the menu, which shows that
  // the states are asked along the whole route.
  frame_->right->Map(kCommandDelete, [](CommandUi& ui) { ui.Enable(false); });
  program_.document()->Map(kCommandNewConnection);
  // The left view owns the menu it opens: its commands and their states come to it.
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kCommandAlwaysOnTop, L"总在最前");
  AppendMenuW(menu, MF_STRING, kCommandDelete, L"删除");
  SendMessageW(frame_->left->hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  EXPECT_EQ(GetMenuState(menu, kCommandAlwaysOnTop, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(GetMenuState(menu, kCommandDelete, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  DestroyMenu(menu);
  SendMessageW(frame_->left->hwnd(), WM_COMMAND, MAKEWPARAM(kCommandNewConnection, 0), 0);
  SendMessageW(frame_->left->hwnd(), WM_COMMAND, MAKEWPARAM(kCommandDelete, 0), 0);
  // The single entry is the document's; the Delete sent after it was disabled by the right view
  // and left nothing.
  EXPECT_EQ(trace(), Trace{"document:32771"});
}

TEST_F(CommandRoutingTest, TheEndOfTheSessionClosesTheProgramsFrame) {
  frame_->SetQuitOnDestroy(true);
  // Copied now because the handle is still asked about after the window is gone.
  HWND window = frame_->hwnd();
  EXPECT_TRUE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0));
  SendMessageW(window, WM_ENDSESSION, FALSE, 0);  // another program refused: nothing happens
  EXPECT_TRUE(IsWindow(window));
  SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(IsWindow(window));
  MSG quit{};
  // Takes the WM_QUIT out of the thread's queue as well, so that it cannot end a message loop of a
  // later test.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(CommandRoutingTest, MenusShowEnablingAndCheckMarksOfTheRoute) {
  bool onTop = false;
  bool connectAllowed = false;
  // The handlers hold the flags by reference: changing a flag is enough for the next opening of
  // the menu to show it, with no new mapping.
  frame_->Map(kCommandAlwaysOnTop, [&](CommandUi& ui) { ui.SetCheck(onTop); });
  frame_->right->Map(kCommandNewConnection, [&](CommandUi& ui) { ui.Enable(connectAllowed); });

  // Zero for both flags means enabled and unchecked: a handler that sets only the check mark
  // leaves the item enabled.
  EXPECT_EQ(MenuState(kCommandAlwaysOnTop, kViewMenu) & (MF_CHECKED | MF_GRAYED), 0u);
  EXPECT_EQ(MenuState(kCommandNewConnection, 0) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  onTop = true;
  connectAllowed = true;
  EXPECT_EQ(MenuState(kCommandAlwaysOnTop, kViewMenu) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(MenuState(kCommandNewConnection, 0) & MF_GRAYED, 0u);
}

// The command stays mapped throughout; only the answer of its handler changes between the two
// sends.
TEST_F(CommandRoutingTest, ADisabledCommandDoesNotRun) {
  bool allowed = false;
  program_.document()->Map(kCommandDelete, [&](CommandUi& ui) { ui.Enable(allowed); });
  Command(kCommandDelete);
  EXPECT_TRUE(trace().empty());
  allowed = true;
  Command(kCommandDelete);
  EXPECT_EQ(trace(), Trace{"document:32775"});
}

TEST_F(CommandRoutingTest, KeysOfTheAcceleratorTableRunTheirCommands) {
  bool allowed = true;
  frame_->right->Map(kCommandDelete, [&](CommandUi& ui) { ui.Enable(allowed); });
  frame_->Map(kCommandAlwaysOnTop);
  SetFocus(frame_->left->content());
  for (UINT key : {VK_DELETE, VK_F9}) {
    // Posted, not sent: accelerators are translated in the message loop, which a sent message
    // never passes through. The keys go to the left view, yet Delete runs in the right one, the
    // target that maps it.
    PostMessageW(frame_->left->content(), WM_KEYDOWN, key, 1);
    PostMessageW(frame_->left->content(), WM_KEYUP, key, 0xC0000001);
  }
  ASSERT_TRUE(program_.RunUntil([&] { return trace().size() == 2; }));
  EXPECT_EQ(trace(), (Trace{"right:32775", "frame:32843"}));

  // A key of a disabled command does nothing.
  allowed = false;
  PostMessageW(frame_->left->content(), WM_KEYDOWN, VK_DELETE, 1);
  // F9 is posted second as a marker: once its entry shows up, the Delete before it has been
  // through the loop too.
  PostMessageW(frame_->left->content(), WM_KEYDOWN, VK_F9, 1);
  ASSERT_TRUE(program_.RunUntil([&] { return trace().size() == 3; }));
  EXPECT_EQ(trace().back(), "frame:32843");
}

TEST_F(CommandRoutingTest, ToolBarButtonsFollowTheirCommandAndSendItWhenClicked) {
  bool allowed = false;
  frame_->right->Map(kCommandRun, [&](CommandUi& ui) { ui.Enable(allowed); });
  // The buttons are refreshed when the program is idle, so the test lets the loop run until the
  // state has changed.
  ASSERT_TRUE(program_.RunUntil([&] { return !IsWindowEnabled(frame_->runButton); }));
  allowed = true;
  ASSERT_TRUE(program_.RunUntil([&] { return IsWindowEnabled(frame_->runButton) != FALSE; }));
  // The button has to be enabled by now, since a disabled one ignores the click.
  SendMessageW(frame_->runButton, BM_CLICK, 0, 0);
  ASSERT_TRUE(program_.RunUntil([&] { return !trace().empty(); }));
  EXPECT_EQ(trace(), Trace{"right:182"});
}

TEST_F(CommandRoutingTest, TheStatusBarHasStretchingAndFixedPanesWithTexts) {
  frame_->SetPaneText(0, "Loading Project");
  frame_->SetPaneText(2, "Item Count: 12");
  EXPECT_EQ(frame_->PaneText(0), "Loading Project");
  EXPECT_EQ(frame_->PaneText(2), "Item Count: 12");
  EXPECT_EQ(frame_->PaneWidth(1), 320);
  EXPECT_EQ(frame_->PaneWidth(2), 64);
  const int wide = frame_->StatusTextWidth("Item Count: 123456789");
  frame_->SetPaneWidth(2, wide);
  EXPECT_EQ(frame_->PaneWidth(2), wide);
  EXPECT_GT(wide, frame_->StatusTextWidth("Item Count: 1"));
  RECT status{};
  GetClientRect(frame_->statusBar(), &status);
  // The first pane takes what is left. In a bar 800 wide with `wide` at 130 that is 800 - 320 -
  // 130 - 64 = 286; the final 64 is fixed width beyond panes 1 and 2.
  EXPECT_EQ(frame_->PaneWidth(0), status.right - 320 - wide - 64);
}

}  // namespace
}  // namespace app::testing
