// MessageWindow: a message-only window (parent HWND_MESSAGE) whose messages go to a handler. It is
// how a thread receives posted work and timer ticks without a visible window: the window belongs
// to the thread that creates it, and every message reaches the handler on that thread, from that
// thread's message loop (or the worker-job pump's).
//
// Threads: create, destroy and handle on the owning thread; Post may be called from any thread.
#pragma once

#include <functional>

#include <windows.h>

#include "platform/win/scoped_handle.h"

namespace win {

class MessageWindow {
 public:
  // Returns true when it handled the message and sets `result`; false lets DefWindowProc answer.
  using Handler = std::function<bool(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)>;

  explicit MessageWindow(Handler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND hwnd() const { return window_.get(); }
  bool valid() const { return window_.valid(); }
  // Queues the message for the owning thread; false when the window is gone or the queue is full.
  bool Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  Handler handler_;
  ScopedWindow window_;
};

}  // namespace win
