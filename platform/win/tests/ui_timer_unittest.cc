/*
 * Runs timers on the test's own thread and counts their ticks while DispatchUntil drives the
 * message loop. Showing that a stopped timer stays silent needs proof that the loop kept running,
 * so those tests wait for a second timer before comparing counts.
 */
#include "platform/win/ui_timer.h"

#include <gtest/gtest.h>

#include "platform/win/message_window.h"
#include "platform/win/tests/dispatch_until.h"

namespace win {
namespace {

TEST(UiTimerTest, TicksOnTheStartingThreadUntilStopped) {
  const DWORD owner = GetCurrentThreadId();
  int ticks = 0;
  bool otherThread = false;
  UiTimer timer;
  ASSERT_TRUE(timer.Start(10, [&] {
    ++ticks;
    otherThread |= GetCurrentThreadId() != owner;
  }));
  ASSERT_TRUE(testing::DispatchUntil([&] { return ticks >= 3; }));
  EXPECT_FALSE(otherThread);

  timer.Stop();
  const int atStop = ticks;
  // Let the loop run a while after the stop: a marker message posted after several timer periods.
  bool marker = false;
  // The assignment runs only for WM_APP, and its value, true, also reports the message as handled.
  MessageWindow window([&](UINT message, WPARAM, LPARAM, LRESULT&) { return message == WM_APP && (marker = true); });
  UiTimer later;
  // Stopping itself makes this a single shot; 50 ms is five periods of the stopped 10 ms timer.
  later.Start(50, [&] { window.Post(WM_APP); later.Stop(); });
  ASSERT_TRUE(testing::DispatchUntil([&] { return marker; }));
  EXPECT_EQ(ticks, atStop);
  EXPECT_FALSE(timer.running());
}

TEST(UiTimerTest, DoesNotTickWithoutAMessageLoop) {
  int ticks = 0;
  UiTimer timer;
  ASSERT_TRUE(timer.Start(1, [&] { ++ticks; }));
  // Work on this thread without dispatching: nothing interrupts it.
  const DWORD start = GetTickCount();
  // The unsigned difference stays right even if the tick count wraps to zero during the wait.
  while (GetTickCount() - start < 50) {
  }
  EXPECT_EQ(ticks, 0);
  ASSERT_TRUE(testing::DispatchUntil([&] { return ticks > 0; }));
}

TEST(UiTimerTest, CallbackMayStopItsOwnTimer) {
  int ticks = 0;
  UiTimer timer;
  ASSERT_TRUE(timer.Start(5, [&] {
    ++ticks;
    timer.Stop();
  }));
  ASSERT_TRUE(testing::DispatchUntil([&] { return ticks == 1; }));
  UiTimer witness;
  int witnessTicks = 0;
  witness.Start(5, [&] { ++witnessTicks; });
  // Five ticks at the same 5 ms interval give the stopped timer ample chance to fire again.
  ASSERT_TRUE(testing::DispatchUntil([&] { return witnessTicks >= 5; }));
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace win
