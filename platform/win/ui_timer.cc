/*
 * Builds the timer from WM_TIMER messages sent to a window of its own, made once and kept across
 * restarts.
 */
#include "platform/win/ui_timer.h"

namespace win {
namespace {
constexpr UINT_PTR kTimerId = 1;
}

bool UiTimer::Start(unsigned intervalMs, std::function<void()> onTick) {
  if (!window_) {
    window_ = std::make_unique<MessageWindow>([this](UINT message, WPARAM wParam, LPARAM, LRESULT&) {
      // A WM_TIMER already queued when Stop runs can still arrive; running_ makes it fall through
      // without calling the callback.
      if (message != WM_TIMER || wParam != kTimerId || !running_) return false;
      // A copy: the callback may restart or stop this timer.
      auto tick = onTick_;
      if (tick) tick();
      return true;
    });
  }
  if (!window_->valid()) return false;
  onTick_ = std::move(onTick);
  // Setting the same id on the same window replaces the running timer, so a restart needs no Stop.
  running_ = SetTimer(window_->hwnd(), kTimerId, intervalMs, nullptr) != 0;
  return running_;
}

void UiTimer::Stop() {
  if (running_ && window_) KillTimer(window_->hwnd(), kTimerId);
  running_ = false;
}

}  // namespace win
