// CWin32Timer: the one thread on which an OPC group calls its client. While the timer runs it
// makes a cycle pass every `rate` milliseconds (the period runs from the end of one cycle to the
// start of the next); whenever work is posted it makes a work pass (transaction completions),
// whether the timer runs or not. There is never more than one thread per timer, so two passes of
// one group never overlap and what one pass sends always comes before what the next one sends.
// The thread ends when the timer is stopped and no work is left; the next Start or Post makes a
// new one (or keeps a stopping one that has not ended yet).
//
// Stop and Close make sure that no pass starts after they return, and wait for a pass that is
// running, except when they are called from inside that pass: on its own thread (an in-process
// client calling from its callback) or from a client call that the pass's callback caused
// (COM carries the pass thread's logical thread ID into such calls). Waiting there would wait
// for the very call being served. A pass asks StillWanted before each callback, so after such a
// nested Stop or Close the rest of the pass sends nothing.
//
// Threads: any thread calls the public methods; the timer thread runs the passes. Every field of
// State is guarded by State::lock, which is never held while a pass runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <windows.h>

namespace thread {

class CWin32Timer {
 public:
  // Both run on the timer thread and get the stop count at the start of their pass (for
  // StillWanted).
  using Pass = std::function<void(unsigned long long stops)>;

  CWin32Timer(Pass cycle, Pass work);
  // Closes; waits for the thread to end unless called on it.
  ~CWin32Timer();
  CWin32Timer(const CWin32Timer&) = delete;
  CWin32Timer& operator=(const CWin32Timer&) = delete;

  // Starts the cycles, or, when they run, takes the new rate and restarts the period. False when
  // closed or the thread cannot be made.
  bool Start(DWORD rateMs);
  // Takes a new rate; when the cycles run, their period restarts.
  void SetRate(DWORD rateMs);
  // Ends the cycles: none starts after this returns (see above for a running one).
  void Stop();
  bool IsRunning();
  // Asks for a work pass. False when closed or the thread cannot be made.
  bool Post();
  // For good: no pass of any kind starts after this returns.
  void Close();

  // Inside a pass begun with `stops`: may a callback still be made? A cycle (needsRunning)
  // needs the timer running and not stopped since; any pass needs the timer not closed.
  bool StillWanted(bool needsRunning, unsigned long long stops);

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    Pass cycle, work;
    bool running = false;
    bool restartPeriod = false;
    DWORD rate = 1000;
    unsigned long long stops = 0;  // Stop and Close calls so far
    bool workPending = false;
    bool closed = false;
    HANDLE thread = nullptr;  // the newest thread; closed by the timer
    DWORD threadId = 0;
    bool threadAlive = false;
    bool inPass = false;
    unsigned long long passes = 0;
    GUID passCausality = {};  // the timer thread's logical thread ID
  };
  static DWORD WINAPI ThreadMain(void* state);
  // Under the lock: makes sure a thread serves the state.
  bool EnsureThreadLocked();
  // Under the lock (released while waiting): waits for a running pass unless called from it.
  void WaitForPassLocked(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<State> state_;  // shared with the thread, which may outlive the timer
};

}  // namespace thread
