// The hang watchdog with real windows and threads: a window whose thread stops answering, and a
// connection job that does not end, each make it call once with its reason; a window that answers
// and a job that ends in time do not.
#include "gateway/shell/hang_watchdog.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/scoped_handle.h"

namespace shell {
namespace {

// Dispatches this thread's messages until `event` is set or the deadline passes.
bool PumpUntilSet(HANDLE event, DWORD deadlineMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= deadlineMs) return false;
    const DWORD result = MsgWaitForMultipleObjects(1, &event, FALSE, static_cast<DWORD>(deadlineMs - waited), QS_ALLINPUT);
    if (result == WAIT_OBJECT_0) return true;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

HWND MakeWindow() {
  return CreateWindowExW(0, L"STATIC", L"watched", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

struct Calls {
  std::atomic<int> count{0};
  std::string reason;  // written before `called` is set
  win::ScopedHandle called{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  CHangWatchdog::OnHang Callback() {
    return [this](const std::string& text) {
      reason = text;
      ++count;
      SetEvent(called.get());
    };
  }
};

TEST(HangWatchdogTest, AWindowWhoseThreadStopsAnsweringIsReportedOnceWithItsReason) {
  win::ScopedHandle made(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  win::ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HWND window = nullptr;
  // The window's thread makes it and then blocks without dispatching, as a thread in a call that
  // never returns.
  std::thread owner([&] {
    window = MakeWindow();
    SetEvent(made.get());
    WaitForSingleObject(release.get(), INFINITE);
    DestroyWindow(window);
  });
  ASSERT_EQ(WaitForSingleObject(made.get(), 10000), WAIT_OBJECT_0);
  ASSERT_NE(window, nullptr);

  Calls calls;
  {
    CHangWatchdog watchdog(window, [] { return 0ull; }, 3000, calls.Callback());
    EXPECT_EQ(WaitForSingleObject(calls.called.get(), 30000), WAIT_OBJECT_0);
  }
  SetEvent(release.get());
  owner.join();
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.reason.rfind("the window did not answer for ", 0), 0u) << calls.reason;
}

TEST(HangWatchdogTest, AJobThatDoesNotEndIsReportedWhileTheWindowAnswers) {
  win::ScopedWindow window(MakeWindow());
  ASSERT_TRUE(window);
  const ULONGLONG start = GetTickCount64();
  Calls calls;
  {
    // The job started with the watchdog and never ends; this thread keeps dispatching.
    CHangWatchdog watchdog(window.get(), [start] { return GetTickCount64() - start; }, 3000, calls.Callback());
    EXPECT_TRUE(PumpUntilSet(calls.called.get(), 30000));
  }
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.reason.rfind("a connection job did not end within ", 0), 0u) << calls.reason;
}

TEST(HangWatchdogTest, AnAnsweringWindowAndJobsThatEndInTimeAreLeftAlone) {
  win::ScopedWindow window(MakeWindow());
  ASSERT_TRUE(window);
  // Jobs of 1 s one after the other, for three times the limit of 2 s.
  const ULONGLONG start = GetTickCount64();
  Calls calls;
  {
    CHangWatchdog watchdog(window.get(), [start] { return (GetTickCount64() - start) % 1000; }, 2000, calls.Callback());
    EXPECT_FALSE(PumpUntilSet(calls.called.get(), 6000));
  }
  EXPECT_EQ(calls.count, 0);
}

TEST(HangWatchdogTest, TheLimitComesFromTheSettingsFileWith300SecondsWithoutIt) {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring directory = std::wstring(folder) + L"hang_watchdog_test\\";
  CreateDirectoryW(directory.c_str(), nullptr);
  const std::wstring file = directory + L"ferrow.ini";
  DeleteFileW(file.c_str());
  EXPECT_EQ(ReadHangSeconds(directory), 300u);
  WritePrivateProfileStringW(L"Watchdog", L"HangSeconds", L"0", file.c_str());
  EXPECT_EQ(ReadHangSeconds(directory), 0u);
  WritePrivateProfileStringW(L"Watchdog", L"HangSeconds", L"45", file.c_str());
  EXPECT_EQ(ReadHangSeconds(directory), 45u);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(directory.c_str());
}

TEST(HangWatchdogTest, TheRestartArgumentsAreTakenOutAndGiveTheReason) {
  std::vector<std::wstring> arguments = {L"/restart-after:999999", L"project.upt",
                                         L"/restart-reason:the window did not answer for 300 s"};
  EXPECT_EQ(TakeRestartArguments(arguments), "the window did not answer for 300 s");
  EXPECT_EQ(arguments, std::vector<std::wstring>{L"project.upt"});
  std::vector<std::wstring> plain = {L"project.upt"};
  EXPECT_EQ(TakeRestartArguments(plain), "");
  EXPECT_EQ(plain, std::vector<std::wstring>{L"project.upt"});
}

}  // namespace
}  // namespace shell
