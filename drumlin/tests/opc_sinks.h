// Client-side sinks for Drumlin's tests: a data-change recorder (IOPCDataCallback) and a shutdown
// recorder (IOPCShutdown). They work alike in-process and across processes.
#pragma once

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
  OPCHANDLE group = 0;
  OPCHANDLE client = 0;
  com::Variant value;
  WORD quality = 0;
  FILETIME timestamp = {0, 0};
};

class DataChangeRecorder : public com::ComObject<IOPCDataCallback> {
 public:
  STDMETHODIMP OnDataChange(DWORD, OPCHANDLE hGroup, HRESULT, HRESULT, DWORD dwCount, OPCHANDLE* phClientItems,
                            VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps, HRESULT*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++callbacks_;
    for (DWORD i = 0; i < dwCount; ++i) {
      Change change;
      change.callback = callbacks_;
      change.group = hGroup;
      change.client = phClientItems[i];
      change.value = com::Variant(pvValues[i]);
      change.quality = pwQualities[i];
      change.timestamp = pftTimeStamps[i];
      changes_.push_back(std::move(change));
    }
    changed_.notify_all();
    return S_OK;
  }
  STDMETHODIMP OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                              HRESULT*) override {
    return S_OK;
  }
  STDMETHODIMP OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
  STDMETHODIMP OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

  // Waits until `done` holds for the changes so far (true), or the time is up (false).
  bool WaitFor(const std::function<bool(const std::vector<Change>&)>& done, DWORD timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(changes_); });
  }
  std::vector<Change> Changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }
  int Callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Change> changes_;
  int callbacks_ = 0;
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
