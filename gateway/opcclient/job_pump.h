// RunJobWhileDispatching: the modal pump of the document's worker jobs. Runs `work` on a thread of
// its own (in the multithreaded apartment) and, on the calling user-interface thread, waits for it
// in steps of 20 ms, dispatching one pending window message after each step, with the wait cursor
// of an application that is starting. A WM_QUIT taken meanwhile is posted again once the work has
// ended, for the message loop to see.
//
// This is the one place of the OPC client that dispatches messages while waiting; the document's
// job queue (worker_job_queue.h) drives it, one job at a time.
#pragma once

#include <functional>

namespace opcclient {

void RunJobWhileDispatching(const std::function<void()>& work);

}  // namespace opcclient
