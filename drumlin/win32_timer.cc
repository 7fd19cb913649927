#include "drumlin/win32_timer.h"

#include <objbase.h>

namespace thread {

CWin32Timer::Run::~Run() {
  if (thread) CloseHandle(thread);
  if (stop) CloseHandle(stop);
  if (work) CloseHandle(work);
}

CWin32Timer::CWin32Timer(std::function<void()> cycle) : cycle_(std::move(cycle)) {}

CWin32Timer::~CWin32Timer() {
  Stop();
  std::vector<std::shared_ptr<Run>> runs;
  {
    CCritSectLocker lock(lock_);
    runs.swap(stopped_);
  }
  const DWORD self = GetCurrentThreadId();
  for (const auto& run : runs) {
    if (GetThreadId(run->thread) == self) continue;  // cannot wait for ourselves
    WaitForSingleObject(run->thread, INFINITE);
  }
}

DWORD WINAPI CWin32Timer::ThreadMain(void* param) {
  // The thread holds its run record, so a timer destroyed from inside a cycle leaves it valid.
  std::shared_ptr<Run> run = std::move(*static_cast<std::shared_ptr<Run>*>(param));
  delete static_cast<std::shared_ptr<Run>*>(param);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const HANDLE events[2] = {run->work, run->stop};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, run->rate.load());
    if (woke == WAIT_OBJECT_0) {
      ResetEvent(run->work);
      continue;
    }
    if (woke != WAIT_TIMEOUT) break;
    try {
      (*run->cycle)();
    } catch (...) {
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

bool CWin32Timer::Start(DWORD rateMs) {
  CCritSectLocker lock(lock_);
  ReapStopped();
  if (current_) {
    if (current_->rate != rateMs) {
      current_->rate = rateMs;
      SetEvent(current_->work);
    }
    return true;
  }
  auto run = std::make_shared<Run>();
  run->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run->work = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run->rate = rateMs;
  run->cycle = &cycle_;
  if (!run->stop || !run->work) return false;
  auto* param = new std::shared_ptr<Run>(run);
  run->thread = CreateThread(nullptr, 0, &ThreadMain, param, 0, nullptr);
  if (!run->thread) {
    delete param;
    return false;
  }
  current_ = std::move(run);
  return true;
}

void CWin32Timer::Stop() {
  CCritSectLocker lock(lock_);
  if (current_) {
    SetEvent(current_->stop);
    stopped_.push_back(std::move(current_));
  }
  ReapStopped();
}

bool CWin32Timer::IsRunning() {
  CCritSectLocker lock(lock_);
  return current_ != nullptr;
}

void CWin32Timer::ReapStopped() {
  for (auto it = stopped_.begin(); it != stopped_.end();) {
    if (WaitForSingleObject((*it)->thread, 0) == WAIT_OBJECT_0) {
      it = stopped_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace thread
