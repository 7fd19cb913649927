// The job queue's ordering rule on its own, with a pump that runs the work on this thread: work
// asked for during a job, from its work (as a dispatched message does) or from its finish step,
// runs after it, in the order asked for, and the busy flag covers the whole drain.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/opcclient/worker_job_queue.h"

namespace opcclient::testing {
namespace {

TEST(WorkerJobQueueTest, WorkAskedForDuringAJobRunsAfterItInOrder) {
  std::vector<std::string> trace;
  WorkerJobQueue jobs([&](const std::function<void()>& work) {
    trace.push_back("pump");
    work();
  });
  auto step = [&](const std::string& name) { return [&trace, name] { trace.push_back(name); }; };

  jobs.Submit({step("A start"),
               [&] {
                 trace.push_back(jobs.IsBusy() ? "A work, busy" : "A work");
                 jobs.Submit({step("B start"), step("B work"), step("B finish")});
                 jobs.Submit({{}, {}, step("C")});
                 trace.push_back("A work ends");
               },
               [&] {
                 trace.push_back("A finish");
                 jobs.Submit({{}, {}, step("D")});
               }});
  EXPECT_FALSE(jobs.IsBusy());
  EXPECT_EQ(trace, (std::vector<std::string>{"A start", "pump", "A work, busy", "A work ends", "A finish",
                                             "B start", "pump", "B work", "B finish", "C", "D"}));
}

}  // namespace
}  // namespace opcclient::testing
