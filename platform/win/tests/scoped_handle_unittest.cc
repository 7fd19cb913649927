/*
 * Follows raw handle values through reset, put, release, move and destruction, and asks Windows
 * whether each is still open. The raw value is copied out first, because the owner forgets it when
 * it closes or gives it away.
 */
#include "platform/win/scoped_handle.h"

#include <gtest/gtest.h>

namespace win {
namespace {

// The query fails for a closed handle. Windows may reuse handle values, so ask right after the
// close, before anything else is opened.
bool IsOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(ScopedHandleTest, ClosesWhatItHoldsWhenReset) {
  ScopedHandle event = MakeEvent();
  HANDLE raw = event.get();
  ASSERT_TRUE(IsOpen(raw));
  event.reset();
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(event.valid());
}

TEST(ScopedHandleTest, PutClosesBeforeHandingOutTheAddress) {
  ScopedHandle event = MakeEvent();
  HANDLE first = event.get();
  HANDLE* slot = event.put();
  EXPECT_FALSE(IsOpen(first));
  // The slot is the owner's own field, so the value written through it next is owned without a
  // further call.
  EXPECT_EQ(*slot, nullptr);
  *slot = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(IsOpen(event.get()));
}

TEST(ScopedHandleTest, ReleaseAndMoveHandOverWithoutClosing) {
  ScopedHandle event = MakeEvent();
  HANDLE raw = event.get();
  ScopedHandle moved(std::move(event));
  EXPECT_FALSE(event.valid());
  EXPECT_EQ(moved.get(), raw);
  HANDLE released = moved.release();
  EXPECT_FALSE(moved.valid());
  EXPECT_TRUE(IsOpen(released));
  ScopedHandle again(released);  // closes it at the end of the test
}

TEST(ScopedHandleTest, FailedCreateFileCountsAsNoHandle) {
  ScopedHandle file(CreateFileW(L"Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // The owner keeps the failure value as it came; only valid() treats it as none.
  EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file.valid());
}  // and is not closed: CloseHandle(INVALID_HANDLE_VALUE) would close the process's own handle

TEST(ScopedHandleTest, ScopedWindowDestroysTheWindow) {
  HWND raw;
  {
    ScopedWindow window(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    raw = window.get();
    ASSERT_TRUE(IsWindow(raw));
  }
  EXPECT_FALSE(IsWindow(raw));
}

}  // namespace
}  // namespace win
