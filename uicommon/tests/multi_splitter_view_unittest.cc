// CMultiSplitterView: two views per pane, one shown; showing the other exchanges identifiers,
// visibility and, when the shown one was active, the frame's active view.
#include "uicommon/multi_splitter_view.h"

#include <gtest/gtest.h>

#include "platform/app/frame_window.h"

namespace uicommon::testing {
namespace {

class NamedView : public app::View {};

class MultiSplitterViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::Window::RegisterClass(L"MultiSplitterTestFrame");
    ASSERT_TRUE(frame_.Create(L"MultiSplitterTestFrame", L"test", nullptr));
    frame_.SetDocument(&document_);
    ASSERT_TRUE(splitter_.Create(frame_.hwnd(), app::Splitter::kFirstPaneId, 1, 2));
    frame_.SetClient(splitter_.hwnd());
    const UINT left = app::Splitter::PaneId(0, 0), right = app::Splitter::PaneId(0, 1);
    ASSERT_TRUE(splitter_.AddView(left, std::make_unique<NamedView>(), &document_, true, 31));
    ASSERT_TRUE(splitter_.AddView(left, std::make_unique<NamedView>(), &document_, false, 32));
    ASSERT_TRUE(splitter_.AddView(right, std::make_unique<NamedView>(), &document_, true, 33));
    ASSERT_TRUE(splitter_.AddView(right, std::make_unique<NamedView>(), &document_, false, 34));
    SetWindowPos(frame_.hwnd(), nullptr, 0, 0, 800, 600, SWP_NOZORDER);
    ShowWindow(frame_.hwnd(), SW_SHOW);
  }
  app::View* View(UINT ownId) { return splitter_.ViewOf(ownId); }
  UINT IdOf(UINT ownId) { return View(ownId)->controlId(); }
  bool Shown(UINT ownId) { return IsWindowVisible(View(ownId)->hwnd()) != FALSE; }

  app::Document document_;
  app::FrameWindow frame_;
  CMultiSplitterView splitter_;
};

TEST_F(MultiSplitterViewTest, ViewsStartShownWithThePanesIdentifierOrHiddenWithTheirOwn) {
  EXPECT_EQ(splitter_.Pane(0, 0), View(31)->hwnd());
  EXPECT_EQ(splitter_.Pane(0, 1), View(33)->hwnd());
  EXPECT_EQ(IdOf(32), 32u);
  EXPECT_EQ(IdOf(34), 34u);
  EXPECT_TRUE(Shown(31));
  EXPECT_FALSE(Shown(32));
}

TEST_F(MultiSplitterViewTest, ShowingAViewExchangesItWithTheOneInThePane) {
  frame_.SetActiveView(View(33));
  splitter_.ShowView(32, 0, 0);
  splitter_.ShowView(34, 0, 1);
  EXPECT_EQ(splitter_.Pane(0, 0), View(32)->hwnd());
  EXPECT_EQ(splitter_.Pane(0, 1), View(34)->hwnd());
  EXPECT_EQ(IdOf(31), 31u);
  EXPECT_EQ(IdOf(33), 33u);
  EXPECT_TRUE(Shown(32));
  EXPECT_FALSE(Shown(31));
  EXPECT_EQ(frame_.ActiveView(), View(34));  // the right pane's view was active
  RECT rect{};
  GetWindowRect(View(32)->hwnd(), &rect);
  EXPECT_GT(rect.right - rect.left, 0);  // laid out in the pane

  // And back, as the run button does.
  splitter_.ShowView(31, 0, 0);
  EXPECT_EQ(splitter_.Pane(0, 0), View(31)->hwnd());
  EXPECT_EQ(IdOf(32), 32u);
  EXPECT_EQ(frame_.ActiveView(), View(34));  // the left pane's view was not active: unchanged
}

TEST_F(MultiSplitterViewTest, UnknownIdentifiersChangeNothing) {
  splitter_.ShowView(99, 0, 0);
  EXPECT_EQ(splitter_.Pane(0, 0), View(31)->hwnd());
  View(31)->SetControlId(31);  // the pane is empty now
  splitter_.ShowView(32, 0, 0);
  EXPECT_FALSE(Shown(32));
  EXPECT_EQ(IdOf(32), 32u);
}

}  // namespace
}  // namespace uicommon::testing
