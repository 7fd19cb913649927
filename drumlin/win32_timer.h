// CWin32Timer: the update-cycle thread of one OPC group. While it runs, it calls the cycle every
// `rate` milliseconds, the period running from the end of one cycle to the start of the next.
//
// Stop() only signals: a client may deactivate its group from inside its own OnDataChange, and
// waiting there for the cycle that is making that very call would never end. A stopped thread
// finishes its current cycle and ends; the destructor waits for every thread it started.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <windows.h>

#include "drumlin/threading_object.h"

namespace thread {

class CWin32Timer {
 public:
  explicit CWin32Timer(std::function<void()> cycle);
  ~CWin32Timer();
  CWin32Timer(const CWin32Timer&) = delete;
  CWin32Timer& operator=(const CWin32Timer&) = delete;

  // Starts the thread, or, when it runs, takes the new rate and restarts the period.
  bool Start(DWORD rateMs);
  void Stop();
  bool IsRunning();

 private:
  struct Run {
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;  // manual reset
    HANDLE work = nullptr;  // manual reset: a new rate
    std::atomic<DWORD> rate{1000};
    std::function<void()>* cycle = nullptr;
    ~Run();
  };
  static DWORD WINAPI ThreadMain(void* run);
  void ReapStopped();  // closes the handles of stopped threads that have ended; under lock_

  std::function<void()> cycle_;
  CCriticalSection lock_;  // guards current_ and stopped_
  std::shared_ptr<Run> current_;
  std::vector<std::shared_ptr<Run>> stopped_;
};

}  // namespace thread
