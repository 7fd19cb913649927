// thread::CThreadingObject: the base of everything in Drumlin that owns a worker thread (the data
// manager, every customer, every group's update timer), and the critical-section helpers.
//
// The worker starts lazily, at the first Wake(), and runs ThreadLoop until the stop event is set.
// Derived classes stop the worker in their own destructor (StopWorker), before their members go:
// the worker calls the derived Execute, which must never run on a half-destroyed object.
#pragma once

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

  // The work done each time the work event fires.
  virtual void Execute() = 0;
  // The thread body: waits for work or stop; Execute on work; returns on stop.
  virtual void ThreadLoop();

  // Starts the worker when none runs, then signals the work event.
  void Wake();
  // Ends the worker and waits for it (a worker that hangs past the grace period is terminated);
  // the stop event is reset afterwards so that a later Wake starts a fresh worker.
  void StopWorker();
  bool IsRunning();

 protected:
  HANDLE stop_event() const { return stop_event_; }
  HANDLE work_event() const { return work_event_; }
  // Starts the worker if it is not running; true when a worker runs afterwards.
  bool EnsureRunning();

 private:
  static DWORD WINAPI StartRoutine(void* self);
  bool IsRunningLocked();

  HANDLE thread_ = nullptr;
  HANDLE stop_event_;  // manual reset
  HANDLE work_event_;  // manual reset
  CCriticalSection lock_;  // guards thread_ and thread_id_
  DWORD thread_id_ = 0;  // 0 when no worker runs
  bool stopping_ = false;  // while StopWorker runs, no new worker is started
};

}  // namespace thread
