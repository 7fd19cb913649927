// WorkerJobQueue: the order in which the document's connection work runs.
//
// Ordering rule: one job at a time. Work asked for while a job runs (a view's command, the
// uplink's reconnect, a server's shutdown request: the user-interface thread dispatches all of
// them while it waits for the job) is queued and run after that job, in the order it was asked
// for; nothing is dropped and nothing overtakes. Work asked for while nothing runs starts at once.
//
// A job has up to three steps: `start` and `finish` on the user-interface thread, `work` off it.
// The queue does not make threads or dispatch messages itself: it hands each `work` to one modal
// pump (the Pump given at construction), which runs it off the user-interface thread and keeps
// that thread dispatching window messages until it has ended. A dispatched message that asks for
// more work re-enters Submit, which only queues; the outermost Submit drains the queue.
//
// Threads: Submit runs on the user-interface thread; IsBusy may be asked from any thread. The
// lock guards jobs_, busy_ and the job's start time only and is never held while a step or the pump runs.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace opcclient {

struct WorkerJob {
  std::function<void()> start;   // user-interface thread, before `work` (the status text)
  std::function<void()> work;    // off the user-interface thread; empty for a step of its own
  std::function<void()> finish;  // user-interface thread, after `work`
};

class WorkerJobQueue {
 public:
  // Runs `work` off the calling (user-interface) thread and returns when it has ended, dispatching
  // the calling thread's window messages meanwhile.
  using Pump = std::function<void(const std::function<void()>& work)>;

  explicit WorkerJobQueue(Pump pump) : pump_(std::move(pump)) {}
  WorkerJobQueue(const WorkerJobQueue&) = delete;
  WorkerJobQueue& operator=(const WorkerJobQueue&) = delete;

  // Runs `job` now, and then everything submitted meanwhile, when no job runs; otherwise queues
  // `job` behind the others and returns at once.
  void Submit(WorkerJob job);

  // True from the start of a drain to its end: the busy flag of the document. While it is set the
  // running job owns the project's lists, and the main window refuses to close.
  bool IsBusy() const;

  // Milliseconds the job now running has run (from its start step), 0 when none runs. Any thread.
  unsigned long long RunningForMs() const;

 private:
  const Pump pump_;
  mutable std::mutex lock_;  // guards jobs_, busy_ and jobStartedMs_
  std::deque<WorkerJob> jobs_;
  bool busy_ = false;
  unsigned long long jobStartedMs_ = 0;  // GetTickCount64 at the running job's start; 0 between jobs
};

}  // namespace opcclient
