// Client-side sinks for Drumlin's tests: a data-change recorder (IOPCDataCallback) and a shutdown
// recorder (IOPCShutdown). They work alike in-process and across processes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "idl/opccomn.h"
#include "platform/com/com_object.h"
#include "platform/com/variant.h"
#include "platform/text/text_convert.h"

namespace drumlin_test {

struct Change {
  int callback = 0;  // which OnDataChange call brought it (1 = first)
  DWORD transaction = 0;
  OPCHANDLE group = 0;
  OPCHANDLE client = 0;
  com::Variant value;
  WORD quality = 0;
  FILETIME timestamp = {0, 0};
  HRESULT error = S_OK;
};

// One OnReadComplete, OnWriteComplete or OnCancelComplete.
struct Completion {
  char kind = 0;  // 'R', 'W' or 'C'
  DWORD transaction = 0;
  OPCHANDLE group = 0;
  HRESULT masterError = S_OK;
  std::vector<Change> items;  // for a write: client handle and error only
};

// Records every callback of IOPCDataCallback. It also notes callbacks that overlap (one starting
// while another runs) and callbacks that start while the test has marked the group as stopped.
class DataChangeRecorder : public com::ComObject<IOPCDataCallback> {
 public:
  STDMETHODIMP OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT, HRESULT, DWORD dwCount,
                            OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                            FILETIME* pftTimeStamps, HRESULT* pErrors) override {
    Enter();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++callbacks_;
      for (DWORD i = 0; i < dwCount; ++i) {
        changes_.push_back(Item(dwTransid, hGroup, phClientItems[i], &pvValues[i], pwQualities[i],
                                pftTimeStamps[i], pErrors[i]));
        changes_.back().callback = callbacks_;
      }
    }
    changed_.notify_all();
    std::function<void(DWORD)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(dwTransid);
    Leave();
    return S_OK;
  }
  STDMETHODIMP OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT, HRESULT hrMastererror, DWORD dwCount,
                              OPCHANDLE* phClientItems, VARIANT* pvValues, WORD* pwQualities,
                              FILETIME* pftTimeStamps, HRESULT* pErrors) override {
    Enter();
    Completion completion{'R', dwTransid, hGroup, hrMastererror, {}};
    for (DWORD i = 0; i < dwCount; ++i) {
      completion.items.push_back(Item(dwTransid, hGroup, phClientItems[i], &pvValues[i], pwQualities[i],
                                      pftTimeStamps[i], pErrors[i]));
    }
    Complete(std::move(completion));
    Leave();
    return S_OK;
  }
  STDMETHODIMP OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                               OPCHANDLE* pClienthandles, HRESULT* pErrors) override {
    Enter();
    Completion completion{'W', dwTransid, hGroup, hrMastererr, {}};
    for (DWORD i = 0; i < dwCount; ++i) {
      completion.items.push_back(Item(dwTransid, hGroup, pClienthandles[i], nullptr, 0, {0, 0}, pErrors[i]));
    }
    Complete(std::move(completion));
    Leave();
    return S_OK;
  }
  STDMETHODIMP OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override {
    Enter();
    Complete(Completion{'C', dwTransid, hGroup, S_OK, {}});
    Leave();
    return S_OK;
  }

  // Runs inside every OnDataChange, after it was recorded (on the callback's thread).
  void SetHook(std::function<void(DWORD transaction)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  // While marked, every callback that starts counts as late.
  void MarkStopped(bool stopped) { stopped_ = stopped; }
  int LateCallbacks() const { return late_; }
  int OverlappingCallbacks() const { return overlaps_; }

  // Waits until `done` holds for the changes so far (true), or the time is up (false).
  bool WaitFor(const std::function<bool(const std::vector<Change>&)>& done, DWORD timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(changes_); });
  }
  // Waits for the completion of `transaction` of `kind`; false when none came in time.
  bool WaitForCompletion(char kind, DWORD transaction, Completion* out = nullptr, DWORD timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Completion* found = nullptr;
    const bool arrived = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Completion& c : completions_) {
        if (c.kind == kind && c.transaction == transaction) found = &c;
      }
      return found != nullptr;
    });
    if (arrived && out) *out = *found;
    return arrived;
  }
  std::vector<Change> Changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }
  std::vector<Completion> Completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  int Callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }

 private:
  static Change Item(DWORD transaction, OPCHANDLE group, OPCHANDLE client, const VARIANT* value, WORD quality,
                     FILETIME timestamp, HRESULT error) {
    Change change;
    change.transaction = transaction;
    change.group = group;
    change.client = client;
    if (value) change.value = com::Variant(*value);
    change.quality = quality;
    change.timestamp = timestamp;
    change.error = error;
    return change;
  }
  void Enter() {
    if (++inside_ > 1) ++overlaps_;
    if (stopped_) ++late_;
  }
  void Leave() { --inside_; }
  void Complete(Completion completion) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completions_.push_back(std::move(completion));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Change> changes_;
  std::vector<Completion> completions_;
  std::function<void(DWORD)> hook_;
  int callbacks_ = 0;
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> late_{0};
  std::atomic<bool> stopped_{false};
};

class ShutdownRecorder : public com::ComObject<IOPCShutdown> {
 public:
  STDMETHODIMP ShutdownRequest(LPCWSTR szReason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reasons_.push_back(text::ToNarrow(szReason));
    arrived_.notify_all();
    return S_OK;
  }
  bool WaitForRequest(DWORD timeoutMs = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !reasons_.empty(); });
  }
  std::vector<std::string> Reasons() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> reasons_;
};

// Advises `sink` to the container's connection point for `iid`; the cookie, or 0.
inline DWORD AdviseSink(IUnknown* container, const IID& iid, IUnknown* sink) {
  com::ComPtr<IConnectionPointContainer> points;
  if (FAILED(container->QueryInterface(IID_IConnectionPointContainer, points.put_void()))) return 0;
  com::ComPtr<IConnectionPoint> point;
  if (FAILED(points->FindConnectionPoint(iid, point.put()))) return 0;
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink, &cookie))) return 0;
  return cookie;
}

}  // namespace drumlin_test
