#include "drumlin/threading_object.h"

namespace thread {
namespace {
// How long a worker that ran out of work looks for more (in 1 ms polls) before it waits on its
// event. Values come in bursts (a host pushes all its tags at once, the manager fans a batch out
// to every customer); polling through a burst spares a wake-up per batch.
constexpr int kPollsBeforeWaiting = 3;
}  // namespace

CThreadingObject::CThreadingObject()
    : stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      work_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CThreadingObject::~CThreadingObject() {
  StopWorker();
  if (stop_event_) CloseHandle(stop_event_);
  if (work_event_) CloseHandle(work_event_);
}

void CThreadingObject::ThreadLoop() {
  const HANDLE events[2] = {work_event_, stop_event_};
  for (;;) {
    if (Stopping()) return;
    try {
      Execute();
    } catch (...) {
    }
    bool more = false;
    for (int poll = 0; poll < kPollsBeforeWaiting && !more && !Stopping(); ++poll) {
      Sleep(1);
      more = HasWork();
    }
    if (more) continue;
    if (Stopping()) return;
    // Publish that we wait, then look once more: a producer that queued before seeing the flag
    // is found here; one that queued after it signals the event.
    waiting_.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (HasWork()) {
      waiting_.store(false);
      continue;
    }
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    waiting_.store(false);
    if (woke != WAIT_OBJECT_0) return;  // stop, or the wait failed
  }
}

DWORD WINAPI CThreadingObject::StartRoutine(void* self) {
  auto* object = static_cast<CThreadingObject*>(self);
  try {
    object->ThreadLoop();
  } catch (...) {
  }
  CCritSectLocker lock(object->lock_);
  object->thread_id_ = 0;
  return 0;
}

bool CThreadingObject::IsRunning() {
  CCritSectLocker lock(lock_);
  return thread_id_ != 0 && thread_ && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT;
}

bool CThreadingObject::EnsureRunning() {
  // Called with every wake-up: no kernel call while the worker runs (the worker clears its id
  // under the lock as it ends).
  CCritSectLocker lock(lock_);
  if (thread_id_ != 0 && thread_) return true;
  if (stopping_) return false;
  if (thread_) {
    // The previous worker has ended (or ends right now): wait for its last instructions, so two
    // workers never run at once, and drop its handle.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  thread_id_ = 0;
  stop_requested_.store(false, std::memory_order_release);
  waiting_.store(false);
  ResetEvent(stop_event_);
  DWORD id = 0;
  thread_ = CreateThread(nullptr, 0, &StartRoutine, this, 0, &id);
  if (!thread_) return false;
  thread_id_ = id;
  return true;
}

void CThreadingObject::Wake() {
  EnsureRunning();
  // Pairs with the fence in ThreadLoop: either the worker sees the queued work, or we see that it
  // waits and signal it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiting_.exchange(false)) SetEvent(work_event_);
}

void CThreadingObject::StopWorker() {
  HANDLE thread = nullptr;
  {
    CCritSectLocker lock(lock_);
    if (!thread_) return;
    stop_requested_.store(true, std::memory_order_release);
    SetEvent(stop_event_);
    if (GetThreadId(thread_) == GetCurrentThreadId()) {
      // Stopped from its own Execute: it ends when that returns; the next start waits for it.
      return;
    }
    thread = thread_;
    thread_ = nullptr;
    stopping_ = true;
  }
  // Waited for, never terminated: it ends after the piece of work in hand (for the write
  // translator, once the host's OnWriteValue has returned).
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CCritSectLocker lock(lock_);
  thread_id_ = 0;
  stopping_ = false;
  stop_requested_.store(false, std::memory_order_release);
  ResetEvent(stop_event_);
}

}  // namespace thread
