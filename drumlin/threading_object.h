// thread::CThreadingObject: the base of everything in Drumlin that owns a worker thread (the data
// manager and every customer), and the critical-section helpers.
//
// The worker starts lazily, at the first Wake(), and runs ThreadLoop until it is stopped. Derived
// classes stop the worker in their own destructor (StopWorker), before their members go: the
// worker calls the derived Execute, which must never run on a half-destroyed object.
//
// Waking a thread costs a kernel round trip (under Wine a trip to the wine server), which is more
// than handling hundreds of values. So a worker that has drained its work polls for more for a
// few milliseconds before it waits on its event, and Wake signals the event only when the worker
// really waits: while values keep coming, producers never pay for a wake-up.
#pragma once

#include <atomic>

#include <windows.h>

namespace thread {

class CCriticalSection {
 public:
  CCriticalSection() { InitializeCriticalSection(&section_); }
  ~CCriticalSection() { DeleteCriticalSection(&section_); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Enters a critical section for the scope.
class CCritSectLocker {
 public:
  explicit CCritSectLocker(CCriticalSection& section) : section_(section) { section_.Enter(); }
  ~CCritSectLocker() { section_.Leave(); }
  CCritSectLocker(const CCritSectLocker&) = delete;
  CCritSectLocker& operator=(const CCritSectLocker&) = delete;

 private:
  CCriticalSection& section_;
};

class CThreadingObject {
 public:
  CThreadingObject();
  virtual ~CThreadingObject();
  CThreadingObject(const CThreadingObject&) = delete;
  CThreadingObject& operator=(const CThreadingObject&) = delete;

  // Handles all the work there is; runs on the worker after each wake-up.
  virtual void Execute() = 0;
  // The thread body: Execute, poll a little for more, wait for a wake-up or the stop.
  virtual void ThreadLoop();

  // Starts the worker when none runs; signals it when it waits. Call after queueing the work.
  void Wake();
  // Ends the worker and waits for it to finish its current Execute; a later Wake starts a
  // fresh worker. From the worker itself it only asks it to end after the current Execute.
  void StopWorker();
  bool IsRunning();

 protected:
  // True when work is queued (polled by the worker before it waits). Without it the worker
  // waits as soon as Execute returns.
  virtual bool HasWork() { return false; }

 private:
  static DWORD WINAPI StartRoutine(void* self);
  // Starts the worker if it is not running; true when a worker runs afterwards.
  bool EnsureRunning();
  bool Stopping() const { return stop_requested_.load(std::memory_order_acquire); }

  HANDLE stop_event_;  // manual reset
  HANDLE work_event_;  // auto reset
  std::atomic<bool> waiting_{false};  // the worker waits (or is about to) on work_event_
  std::atomic<bool> stop_requested_{false};
  CCriticalSection lock_;  // guards thread_, thread_id_, stopping_
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;  // 0 when no worker runs
  bool stopping_ = false;  // while StopWorker runs, no new worker is started
};

}  // namespace thread
