// UiTimer: a repeating timer whose callback runs on the thread that started it (the user-interface
// thread), between messages, never on a thread of its own. It rides on a message-only window, so
// it ticks while that thread runs its message loop or the worker-job pump, and not otherwise.
//
// Threads: Start, Stop and the destructor on the owning thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/win/message_window.h"

namespace win {

class UiTimer {
 public:
  UiTimer() = default;
  ~UiTimer() { Stop(); }
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

  // Starts (or restarts with the new interval and callback) ticking every `intervalMs`.
  bool Start(unsigned intervalMs, std::function<void()> onTick);
  void Stop();
  bool running() const { return running_; }

 private:
  std::function<void()> onTick_;
  std::unique_ptr<MessageWindow> window_;  // made on the first Start, on the owning thread
  bool running_ = false;
};

}  // namespace win
