// The modal worker-job pump: window messages are dispatched on this thread while a job runs off
// it; a job asked for by such a message is queued behind the running one, never nested; a quit
// taken meanwhile reaches the message loop afterwards.
#include "platform/app/job_pump.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/message_window.h"
#include "platform/win/scoped_handle.h"

namespace app {
namespace {

constexpr UINT kRequest = WM_APP + 3;

// A window of this thread that runs the posted request when the pump dispatches it.
class RequestWindow {
 public:
  explicit RequestWindow(std::function<void()> request)
      : request_(std::move(request)), window_([this](UINT message, WPARAM, LPARAM, LRESULT&) {
          if (message != kRequest) return false;
          request_();
          return true;
        }) {}
  void Post() { window_.Post(kRequest); }

 private:
  std::function<void()> request_;
  win::MessageWindow window_;
};

TEST(JobPumpTest, DispatchesThisThreadsMessagesWhileTheJobRunsElsewhere) {
  const DWORD uiThread = GetCurrentThreadId();
  win::ScopedHandle handled = win::MakeEvent();
  DWORD handledOn = 0, workedOn = 0;
  bool busyWhileHandling = false;
  RequestWindow window([&] {
    handledOn = GetCurrentThreadId();
    busyWhileHandling = IsDispatchingForJob();
    SetEvent(handled.get());
  });
  window.Post();
  // The job ends only once the posted message has been handled on this thread.
  EXPECT_TRUE(RunJobWhileDispatching([&] {
    workedOn = GetCurrentThreadId();
    WaitForSingleObject(handled.get(), 10000);
  }));
  EXPECT_EQ(WaitForSingleObject(handled.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(handledOn, uiThread);
  EXPECT_NE(workedOn, uiThread);
  EXPECT_TRUE(busyWhileHandling);
  EXPECT_FALSE(IsDispatchingForJob());
}

TEST(JobPumpTest, AJobAskedForWhileOneRunsIsQueuedBehindIt) {
  std::vector<std::string> trace;  // written by one thread at a time: the jobs run one after another
  win::ScopedHandle handled = win::MakeEvent();
  RequestWindow window([&] {
    const bool ranAtOnce = RunJobWhileDispatching([&] { trace.push_back("B"); });
    trace.push_back(ranAtOnce ? "B ran nested" : "B queued");
    RunJobWhileDispatching([&] { trace.push_back("C"); });
    SetEvent(handled.get());
  });
  window.Post();
  EXPECT_TRUE(RunJobWhileDispatching([&] {
    WaitForSingleObject(handled.get(), 10000);
    trace.push_back("A ends");
  }));
  EXPECT_EQ(trace, (std::vector<std::string>{"B queued", "A ends", "B", "C"}));
}

TEST(JobPumpTest, AQuitTakenDuringTheJobIsPostedAgainAfterIt) {
  const DWORD uiThread = GetCurrentThreadId();
  win::ScopedHandle handled = win::MakeEvent();
  RequestWindow window([&] { SetEvent(handled.get()); });
  // The request is posted after the quit, so once it is handled the pump has taken the quit.
  RunJobWhileDispatching([&] {
    PostThreadMessageW(uiThread, WM_QUIT, 7, 0);
    window.Post();
    WaitForSingleObject(handled.get(), 10000);
  });
  EXPECT_EQ(WaitForSingleObject(handled.get(), 0), WAIT_OBJECT_0);
  MSG message{};
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
}

}  // namespace
}  // namespace app
