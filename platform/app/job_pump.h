// RunJobWhileDispatching: the one modal "worker job" pump, the only place of the programs that
// dispatches window messages while it waits. Runs `work` on a thread of its own (in the
// multithreaded apartment) and, on the calling user-interface thread, waits for it in steps of
// 20 ms, dispatching the pending window messages after each step, with the wait cursor of an
// application that is starting. A WM_QUIT taken meanwhile is posted again once the work has ended,
// for the message loop to see.
//
// The loop never nests: a message dispatched here that asks for another job (a second call on the
// same thread while one runs) gets its work queued; that call returns at once, and the outermost
// call runs the queued work after its own, in the order asked for, before it returns. Callers that
// need more than that (a status text before and after each job) queue their jobs themselves, as the
// gateway's document does, so that they never reach here nested.
#pragma once

#include <functional>

namespace app {

// True when `work` ran before the return; false when it was queued behind the running job.
bool RunJobWhileDispatching(const std::function<void()>& work);

// True while this thread is inside RunJobWhileDispatching.
bool IsDispatchingForJob();

}  // namespace app
