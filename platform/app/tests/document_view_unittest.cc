// Document, views, frame and application of a running program: typed hints, timers by number,
// user messages posted from other threads, the splitter's panes, the single-document template and
// the recent-file list it feeds.
#include <thread>

#include <gtest/gtest.h>

#include "platform/app/tests/test_program.h"

namespace app::testing {
namespace {

// Every test in this fixture starts from an empty command line. The fixture owns the program, and
// frame_ is borrowed from it.
class DocumentViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use frame_
    // without checking it themselves.
    ASSERT_TRUE(program_.app.ProcessCommandLine({}));
    frame_ = program_.frame();
  }
  TestProgram program_;
  TestFrame* frame_ = nullptr;
};

TEST_F(DocumentViewTest, HintsReachEveryViewButTheSenderWithTheirRecordTyped) {
  TestRecord group{"Group1"};
  // The left view is the sender, so it misses 1022 and gets only 1061, which is sent with no
  // sender. The hint carries the address of group, so group must outlive the call.
  program_.document()->UpdateAllViews(frame_->left, UpdateHint(1022, &group));
  program_.document()->UpdateAllViews(nullptr, UpdateHint(1061));
  EXPECT_EQ(frame_->left->hints, std::vector<std::string>{"1061"});
  EXPECT_EQ(frame_->right->hints, (std::vector<std::string>{"1022/Group1", "1061"}));
  EXPECT_EQ(frame_->right->hintSenders.front(), frame_->left);
}

TEST(UpdateHintTest, ARecordIsGivenOnlyAsTheTypeItWasSentAs) {
  TestRecord record{"Server"};
  const UpdateHint hint(1000, &record);
  // record() returns a pointer to the stored value, and the stored value is itself a pointer. The
  // next line therefore dereferences once to reach the address that was sent.
  ASSERT_NE(hint.record<TestRecord*>(), nullptr);
  EXPECT_EQ(*hint.record<TestRecord*>(), &record);
  // std::any_cast compares exact types and applies no conversions: a TestRecord* is not handed out
  // as a const TestRecord*, although the language would convert one to the other.
  EXPECT_EQ(hint.record<const TestRecord*>(), nullptr);
  EXPECT_EQ(hint.record<int*>(), nullptr);
  EXPECT_FALSE(UpdateHint(1063).has_record());
  EXPECT_EQ(UpdateHint(1063).record<TestRecord*>(), nullptr);
}

TEST_F(DocumentViewTest, TimersTickByNumberUntilStopped) {
  TestView& view = *frame_->left;
  ASSERT_TRUE(view.StartTimer(1, 10));
  ASSERT_TRUE(view.StartTimer(5, 15));
  auto count = [&](UINT_PTR id) { return std::count(view.timerIds.begin(), view.timerIds.end(), id); };
  ASSERT_TRUE(program_.RunUntil([&] { return count(1) >= 2 && count(5) >= 2; }));
  view.StopTimer(1);
  const auto ones = count(1);
  const auto fives = count(5);
  // Three more ticks of the 15 ms timer span several periods of the 10 ms one, so timer 1 would
  // have raised its count by now if it were still running.
  ASSERT_TRUE(program_.RunUntil([&] { return count(5) >= fives + 3; }));
  EXPECT_EQ(count(1), ones);
}

TEST_F(DocumentViewTest, UserMessagesPostedFromAnyThreadAreHandledOnTheWindowsThread) {
  const DWORD uiThread = GetCurrentThreadId();
  std::vector<LPARAM> received;
  DWORD handledOn = 0;
  // The handler and the checks run on this thread, so received needs no lock. The worker only
  // posts.
  frame_->OnUserMessage(5, [&](WPARAM, LPARAM lParam) -> LRESULT {
    received.push_back(lParam);
    handledOn = GetCurrentThreadId();
    return 0;
  });
  std::thread worker([&] {
    frame_->PostUserMessage(5, 0, 1);
    frame_->PostUserMessage(5, 0, 2);
  });
  // join() dispatches no messages, so posting must not wait for the handler. Both messages are
  // already queued when RunUntil starts to dispatch them.
  worker.join();
  ASSERT_TRUE(program_.RunUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<LPARAM>{1, 2}));
  EXPECT_EQ(handledOn, uiThread);
}

// Gives a window's rectangle in the client coordinates of another window. GetWindowRect answers in
// screen coordinates, and a null source window tells MapWindowPoints just that. The RECT is passed
// as two points, top left and bottom right, hence the count of 2.
RECT WindowRectIn(HWND window, HWND parent) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

TEST_F(DocumentViewTest, TheSplitterLaysItsPanesOutAndExchangesThemByControlIdentifier) {
  Splitter& splitter = *frame_->splitter;
  splitter.SetColumnWidth(0, 300);
  splitter.RecalcLayout();
  EXPECT_EQ(splitter.Pane(0, 0), frame_->left->hwnd());
  EXPECT_EQ(splitter.ColumnWidth(0), 300);
  RECT client{};
  GetClientRect(splitter.hwnd(), &client);
  const RECT right = WindowRectIn(frame_->right->hwnd(), splitter.hwnd());
  // With a first column of 300, the second pane starts right after the bar and takes all the width
  // that is left.
  EXPECT_EQ(right.left, 300 + Splitter::kBarWidth);
  EXPECT_EQ(right.right, client.right);

  // The mouse drags the bar to x = 120.
  SendMessageW(splitter.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(302, 50));
  SendMessageW(splitter.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(120, 50));
  SendMessageW(splitter.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(120, 50));
  // The press at 302 is two pixels past the column's edge, yet the expected width is the pointer's
  // final x of 120 and not 118: the grab offset is not carried along.
  EXPECT_EQ(splitter.ColumnWidth(0), 120);

  // Another window takes over the left pane by taking its identifier.
  frame_->left->SetControlId(0x100);
  // A new identifier does not remove the old window. It stays a child of the splitter, so it is
  // hidden to keep it from showing beside its replacement.
  ShowWindow(frame_->left->hwnd(), SW_HIDE);
  // For a child window the menu argument of CreateWindowExW carries the control identifier, which
  // is what makes this window the pane at row 0, column 0.
  HWND other = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, splitter.hwnd(),
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(Splitter::PaneId(0, 0))), nullptr, nullptr);
  splitter.RecalcLayout();
  EXPECT_EQ(splitter.Pane(0, 0), other);
  EXPECT_EQ(splitter.ColumnWidth(0), 120);
}

TEST(SingleDocTemplateTest, OneDocumentAndFrameServeEveryOpenAndTheRecentFilesFollow) {
  TestProgram program;
  // The process identifier in the name keeps test processes running at the same time from sharing
  // one file.
  program.app.UseIniSettings(L"C:\\windows\\temp\\template_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini");
  program.app.UseRecentFiles(4);
  ASSERT_TRUE(program.app.ProcessCommandLine({L"C:\\plant\\工程.upt"}));
  TestDocument* document = program.document();
  TestFrame* frame = program.frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->left->initialUpdates, 1);
  for (const wchar_t* path : {L"C:\\b.upt", L"C:\\c.upt", L"C:\\d.upt", L"C:\\e.upt", L"c:\\PLANT\\工程.upt"})
    ASSERT_TRUE(program.app.OpenDocumentFile(path));
  EXPECT_EQ(program.document(), document);
  EXPECT_EQ(program.frame(), frame);
  // One initial update came from the command line and five from the loop, all on the same view.
  EXPECT_EQ(frame->left->initialUpdates, 6);
  EXPECT_EQ(document->opened.size(), 6u);
  // The list holds four. Opening e pushes out the first 工程.upt and leaves e, d, c, b. The last
  // open therefore adds that file anew and pushes out b.
  EXPECT_EQ(program.app.recentFiles()->Files(),
            (std::vector<std::wstring>{L"c:\\PLANT\\工程.upt", L"C:\\e.upt", L"C:\\d.upt", L"C:\\c.upt"}));

  // The second recent file, from the file menu's command; a failing open leaves the list alone.
  SendMessageW(frame->hwnd(), WM_COMMAND, kCommandRecentFileFirst + 1, 0);
  EXPECT_EQ(document->opened.back(), L"C:\\e.upt");
  EXPECT_EQ(program.app.recentFiles()->Files().front(), L"C:\\e.upt");
  document->failOpen = true;
  // TestDocument returns false before it records the path, and the list must still begin with e.
  EXPECT_FALSE(program.app.OpenDocumentFile(L"C:\\broken.upt"));
  EXPECT_EQ(program.app.recentFiles()->Files().front(), L"C:\\e.upt");

  // The next start reads the list back.
  TestProgram next;
  next.app.UseIniSettings(L"C:\\windows\\temp\\template_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini");
  next.app.UseRecentFiles(4);
  // This second program has opened nothing, so its entries can only come from the ini file.
  EXPECT_EQ(next.app.recentFiles()->Files(), program.app.recentFiles()->Files());
  DeleteFileW((L"C:\\windows\\temp\\template_test_" + std::to_wstring(GetCurrentProcessId()) + L".ini").c_str());
}

TEST(SingleDocTemplateTest, AFirstOpenThatFailsLeavesNoWindow) {
  TestProgram program;
  // Replaces the template that TestProgram installed with one whose document refuses to open
  // anything.
  program.app.SetDocumentTemplate(std::make_unique<SingleDocTemplate>(
      [&] {
        auto document = std::make_unique<TestDocument>(program.trace);
        document->failOpen = true;
        return document;
      },
      [&](Document& document) -> std::unique_ptr<FrameWindow> {
        auto frame = std::make_unique<TestFrame>(program.trace);
        if (!frame->Build(static_cast<TestDocument&>(document))) return nullptr;
        return frame;
      }));
  EXPECT_FALSE(program.app.ProcessCommandLine({L"C:\\missing.upt"}));
  EXPECT_EQ(program.app.mainWindow(), nullptr);
  // FindWindowW also finds hidden top-level windows, so a frame that was merely hidden instead of
  // destroyed would fail here. The class name is the one TestFrame::Build registers.
  EXPECT_EQ(FindWindowW(L"FerrowTestFrame", nullptr), nullptr);
}

}  // namespace
}  // namespace app::testing
