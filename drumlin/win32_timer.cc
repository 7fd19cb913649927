/*
 * Runs a timer's passes on a thread that exists only while something is wanted of it. The public
 * methods change flags in the shared State under its lock and signal `changed`; ThreadMain rereads
 * the flags on each turn of its loop, runs the pass they call for with the lock released, and
 * leaves when neither cycles nor work remain. Start and Post get a thread through
 * EnsureThreadLocked, Stop and Close wait through WaitForPassLocked, and the destructor closes
 * before it gives up the thread handle.
 */
#include "drumlin/win32_timer.h"

#include <objbase.h>

#include <chrono>

namespace thread {

CWin32Timer::CWin32Timer(Pass cycle, Pass work) : state_(std::make_shared<State>()) {
  state_->cycle = std::move(cycle);
  state_->work = std::move(work);
}

CWin32Timer::~CWin32Timer() {
  Close();
  HANDLE thread;
  bool own;
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    thread = state_->thread;
    state_->thread = nullptr;
    // Windows reuses thread IDs once a thread is gone, so the ID counts only while threadAlive is
    // set.
    own = state_->threadAlive && state_->threadId == GetCurrentThreadId();
  }
  if (!thread) return;
  // Destroyed by the last pass itself: the thread ends on its own, touching only the state.
  if (!own) WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

DWORD WINAPI CWin32Timer::ThreadMain(void* param) {
  // The parameter is a heap copy of the shared_ptr. Moving it into a local keeps the State, with
  // the pass functions in it, alive until this thread returns, even when the timer is destroyed
  // during a pass.
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(param));
  delete static_cast<std::shared_ptr<State>*>(param);
  // Callbacks go out from the multithreaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  GUID causality = {};
  CoGetCurrentLogicalThreadId(&causality);

  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(state->lock);
  state->passCausality = causality;
  bool haveDeadline = false;
  Clock::time_point nextCycle;
  auto runPass = [&](const Pass& pass) {
    const unsigned long long stops = state->stops;
    state->inPass = true;
    ++state->passes;
    lock.unlock();
    try {
      pass(stops);
    } catch (...) {
    }
    lock.lock();
    state->inPass = false;
    state->changed.notify_all();
  };
  for (;;) {
    if (state->closed) break;
    if (state->workPending) {
      // Cleared before the pass, so a Post made during it brings another pass, while several Posts
      // made before it share one.
      state->workPending = false;
      runPass(state->work);
      continue;
    }
    if (!state->running) break;
    // At a rate of 1000, a cycle that starts at 1000 ms and takes 300 ms is followed by one at
    // 2300 ms. A work pass in between leaves the deadline alone.
    if (state->restartPeriod || !haveDeadline) {
      nextCycle = Clock::now() + std::chrono::milliseconds(state->rate);
      state->restartPeriod = false;
      haveDeadline = true;
    }
    if (Clock::now() >= nextCycle) {
      runPass(state->cycle);
      haveDeadline = false;  // the next period starts at the end of this cycle
      continue;
    }
    state->changed.wait_until(lock, nextCycle);
  }
  // Seen under the lock together with the checks above: a Start or Post after this makes a new
  // thread, one before it kept this one going.
  state->threadAlive = false;
  state->changed.notify_all();
  lock.unlock();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

bool CWin32Timer::EnsureThreadLocked() {
  if (state_->threadAlive) {
    state_->changed.notify_all();
    return true;
  }
  if (state_->thread) {
    // The previous thread has left its loop and touches nothing of ours any more.
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
    state_->thread = nullptr;
  }
  auto* param = new std::shared_ptr<State>(state_);
  DWORD id = 0;
  const HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, param, 0, &id);
  if (!thread) {
    delete param;
    return false;
  }
  // The caller holds the lock, and the new thread takes it before its loop, so it cannot see these
  // fields half set.
  state_->thread = thread;
  state_->threadId = id;
  state_->threadAlive = true;
  return true;
}

bool CWin32Timer::Start(DWORD rateMs) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->closed) return false;
  const bool wasRunning = state_->running;
  // The same rate again keeps the current period; restarting it would let frequent Start calls put
  // the cycle off without end.
  if (wasRunning && state_->rate == rateMs) return true;
  state_->rate = rateMs;
  state_->running = true;
  state_->restartPeriod = true;
  if (!EnsureThreadLocked()) {
    state_->running = wasRunning;
    return false;
  }
  return true;
}

void CWin32Timer::SetRate(DWORD rateMs) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->rate == rateMs) return;
  state_->rate = rateMs;
  state_->restartPeriod = true;
  state_->changed.notify_all();
}

void CWin32Timer::Stop() {
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->running = false;
  // A cycle begun at count 4 stays refused by StillWanted once this makes it 5, even when a Start
  // sets running again before that cycle ends.
  ++state_->stops;
  state_->changed.notify_all();
  WaitForPassLocked(lock);
}

bool CWin32Timer::IsRunning() {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->running;
}

bool CWin32Timer::Post() {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->closed) return false;
  state_->workPending = true;
  return EnsureThreadLocked();
}

void CWin32Timer::Close() {
  std::unique_lock<std::mutex> lock(state_->lock);
  state_->closed = true;
  state_->running = false;
  state_->workPending = false;
  ++state_->stops;
  state_->changed.notify_all();
  WaitForPassLocked(lock);
}

bool CWin32Timer::StillWanted(bool needsRunning, unsigned long long stops) {
  std::lock_guard<std::mutex> lock(state_->lock);
  if (state_->closed) return false;
  return !needsRunning || (state_->running && state_->stops == stops);
}

void CWin32Timer::WaitForPassLocked(std::unique_lock<std::mutex>& lock) {
  if (!state_->inPass || !state_->threadAlive) return;
  if (state_->threadId == GetCurrentThreadId()) return;  // called by the pass itself
  GUID causality = {};
  if (SUCCEEDED(CoGetCurrentLogicalThreadId(&causality)) && IsEqualGUID(causality, state_->passCausality)) {
    return;  // a client call made from inside the pass's callback
  }
  // Only this one pass is waited for: if pass 7 ends and pass 8 begins before the waiter has the
  // lock again, inPass is true once more, but the number differs and the wait ends.
  const unsigned long long pass = state_->passes;
  state_->changed.wait(lock, [&] { return !state_->inPass || state_->passes != pass; });
}

}  // namespace thread
