// DataCallbackSink: the client's IOPCDataCallback. Data changes and read completions go to a
// handler item by item; write completions are kept until the writer collects them.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/variant.h"

namespace opccli {

// One item's value as a server reported it.
struct ItemValue {
  OPCHANDLE clientHandle = 0;
  com::Variant value;
  WORD quality = 0;
  FILETIME timestamp{};
  HRESULT error = S_OK;
};

// One item's outcome of an asynchronous write.
struct WriteOutcome {
  OPCHANDLE clientHandle = 0;
  HRESULT error = S_OK;
};

// The completion of one asynchronous write.
struct WriteCompletion {
  HRESULT masterError = S_OK;
  std::vector<WriteOutcome> items;
};

class DataCallbackSink : public com::ComObject<IOPCDataCallback> {
 public:
  // `onValue` runs on a COM thread for every item of every data change.
  explicit DataCallbackSink(std::function<void(const ItemValue&)> onValue) : onValue_(std::move(onValue)) {}

  STDMETHODIMP OnDataChange(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality, HRESULT masterError,
                            DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities,
                            FILETIME* timestamps, HRESULT* errors) override;
  STDMETHODIMP OnReadComplete(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality, HRESULT masterError,
                              DWORD count, OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities,
                              FILETIME* timestamps, HRESULT* errors) override;
  STDMETHODIMP OnWriteComplete(DWORD transactionId, OPCHANDLE group, HRESULT masterError, DWORD count,
                               OPCHANDLE* clientHandles, HRESULT* errors) override;
  STDMETHODIMP OnCancelComplete(DWORD transactionId, OPCHANDLE group) override;

  // Waits up to `timeoutMs` for the write completion of `transactionId`; false on time-out.
  bool WaitForWriteComplete(DWORD transactionId, DWORD timeoutMs, WriteCompletion* completion);
  // No call reaches the value handler after this returns.
  void Detach();

 private:
  std::mutex handlerMutex_;  // guards onValue_ and its calls
  std::function<void(const ItemValue&)> onValue_;

  std::mutex writesMutex_;  // guards completedWrites_
  std::condition_variable writeCompleted_;
  std::map<DWORD, WriteCompletion> completedWrites_;
};

}  // namespace opccli
