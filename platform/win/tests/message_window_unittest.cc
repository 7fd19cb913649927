/*
 * Checks that a message window runs its handler on the thread that made it, whichever thread
 * posted, and that its handle is dead once the object is destroyed. A handler returning true has
 * answered the message; false leaves it to the default processing.
 */
#include "platform/win/message_window.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/win/tests/dispatch_until.h"

namespace win {
namespace {

constexpr UINT kWork = WM_APP + 1;

TEST(MessageWindowTest, WorkPostedFromAnotherThreadIsHandledOnTheOwningThread) {
  const DWORD owner = GetCurrentThreadId();
  DWORD handledOn = 0;
  LPARAM received = 0;
  MessageWindow window([&](UINT message, WPARAM, LPARAM lParam, LRESULT&) {
    if (message != kWork) return false;
    handledOn = GetCurrentThreadId();
    received = lParam;
    return true;
  });
  ASSERT_TRUE(window.valid());
  std::thread poster([&] { EXPECT_TRUE(window.Post(kWork, 0, 42)); });
  // Joining before the loop runs leaves the message waiting in this thread's queue. Handler and
  // checks share the owning thread, so the captured variables need no lock.
  poster.join();
  ASSERT_TRUE(testing::DispatchUntil([&] { return received != 0; }));
  EXPECT_EQ(handledOn, owner);
  EXPECT_EQ(received, 42);
}

TEST(MessageWindowTest, IsMessageOnlyAndAnswersWithItsHandlerOrTheDefault) {
  MessageWindow window([](UINT message, WPARAM, LPARAM, LRESULT& result) {
    if (message != kWork) return false;
    result = 7;
    return true;
  });
  ASSERT_TRUE(window.valid());
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"FerrowMessageWindow", nullptr), window.hwnd());
  EXPECT_FALSE(IsWindowVisible(window.hwnd()));
  // A send on the same thread calls the window procedure directly, so no message loop is needed
  // here.
  EXPECT_EQ(SendMessageW(window.hwnd(), kWork, 0, 0), 7);
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_GETTEXTLENGTH, 0, 0), 0);  // DefWindowProc: empty title
}

TEST(MessageWindowTest, PostFailsOnceTheWindowIsGone) {
  auto window = std::make_unique<MessageWindow>([](UINT, WPARAM, LPARAM, LRESULT&) { return false; });
  HWND raw = window->hwnd();
  window.reset();
  EXPECT_FALSE(IsWindow(raw));
  EXPECT_FALSE(PostMessageW(raw, kWork, 0, 0));
}

}  // namespace
}  // namespace win
