#include "drumlin/threading_object.h"

namespace thread {
namespace {
// How long a stopping worker may take to finish its current piece of work (a client callback
// across processes included) before it is given up as hung.
constexpr DWORD kStopGraceMs = 10000;
}  // namespace

CThreadingObject::CThreadingObject()
    : stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      work_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CThreadingObject::~CThreadingObject() {
  StopWorker();
  if (stop_event_) CloseHandle(stop_event_);
  if (work_event_) CloseHandle(work_event_);
}

void CThreadingObject::ThreadLoop() {
  const HANDLE events[2] = {work_event_, stop_event_};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) return;  // stop, or the wait failed
    ResetEvent(work_event_);
    try {
      Execute();
    } catch (...) {
    }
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

bool CThreadingObject::IsRunningLocked() {
  return thread_id_ != 0 && thread_ && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT;
}

bool CThreadingObject::IsRunning() {
  CCritSectLocker lock(lock_);
  return IsRunningLocked();
}

bool CThreadingObject::EnsureRunning() {
  CCritSectLocker lock(lock_);
  if (IsRunningLocked()) return true;
  if (stopping_) return false;
  if (thread_) {
    // The previous worker has ended: wait for its last instructions and drop its handle.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  thread_id_ = 0;
  DWORD id = 0;
  thread_ = CreateThread(nullptr, 0, &StartRoutine, this, 0, &id);
  if (!thread_) return false;
  thread_id_ = id;
  return true;
}

void CThreadingObject::Wake() {
  EnsureRunning();
  SetEvent(work_event_);
}

void CThreadingObject::StopWorker() {
  HANDLE thread = nullptr;
  {
    CCritSectLocker lock(lock_);
    thread = thread_;
    thread_ = nullptr;
    stopping_ = true;
  }
  if (thread) {
    if (GetThreadId(thread) == GetCurrentThreadId()) {
      // Stopped from its own Execute: it ends when that returns.
      SetEvent(stop_event_);
      CloseHandle(thread);
      CCritSectLocker lock(lock_);
      stopping_ = false;
      return;
    }
    SetEvent(stop_event_);
    if (WaitForSingleObject(thread, kStopGraceMs) == WAIT_TIMEOUT) {
      TerminateThread(thread, 1);
      WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
  }
  CCritSectLocker lock(lock_);
  thread_id_ = 0;
  stopping_ = false;
  ResetEvent(stop_event_);
  ResetEvent(work_event_);
}

}  // namespace thread
