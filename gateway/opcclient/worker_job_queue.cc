#include "gateway/opcclient/worker_job_queue.h"

#include <windows.h>

#include <utility>

namespace opcclient {

void WorkerJobQueue::Submit(WorkerJob job) {
  {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
    // A drain further up this thread's stack (or the one that is about to start below) runs it.
    if (busy_) return;
    busy_ = true;
  }
  for (;;) {
    WorkerJob next;
    {
      std::lock_guard lock(lock_);
      if (jobs_.empty()) {
        busy_ = false;
        jobStartedMs_ = 0;
        return;
      }
      next = std::move(jobs_.front());
      jobs_.pop_front();
      jobStartedMs_ = GetTickCount64();
    }
    if (next.start) next.start();
    if (next.work) pump_(next.work);
    if (next.finish) next.finish();
  }
}

bool WorkerJobQueue::IsBusy() const {
  std::lock_guard lock(lock_);
  return busy_;
}

unsigned long long WorkerJobQueue::RunningForMs() const {
  std::lock_guard lock(lock_);
  return jobStartedMs_ == 0 ? 0 : GetTickCount64() - jobStartedMs_;
}

}  // namespace opcclient
