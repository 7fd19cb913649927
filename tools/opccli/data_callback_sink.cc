/*
 * Receives the server's callbacks on COM threads and passes them on in two ways. Values, whether
 * from a data change or a finished read, go straight to the handler while handlerMutex_ is held.
 * Write completions are stored by transaction ID under writesMutex_ until the writer takes them
 * out through WaitForWriteComplete. With separate mutexes, a slow value handler does not hold up a
 * write completion.
 */
#include "tools/opccli/data_callback_sink.h"

#include <chrono>

namespace opccli {

STDMETHODIMP DataCallbackSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count,
                                            OPCHANDLE* clientHandles, VARIANT* values, WORD* qualities,
                                            FILETIME* timestamps, HRESULT* errors) {
  if (count && (!clientHandles || !values || !qualities || !timestamps || !errors)) return E_INVALIDARG;
  // Held for the whole batch, so Detach waits for a running batch to end. The handler must
  // therefore not call Detach itself: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (!onValue_) return S_OK;
  for (DWORD i = 0; i < count; ++i) {
    ItemValue item;
    item.clientHandle = clientHandles[i];
    item.value = com::Variant(values[i]);
    item.quality = qualities[i];
    item.timestamp = timestamps[i];
    item.error = errors[i];
    onValue_(item);
  }
  return S_OK;
}

STDMETHODIMP DataCallbackSink::OnReadComplete(DWORD transactionId, OPCHANDLE group, HRESULT masterQuality,
                                              HRESULT masterError, DWORD count, OPCHANDLE* clientHandles,
                                              VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                              HRESULT* errors) {
  // Refresh results arrive here too; they are values like any other.
  return OnDataChange(transactionId, group, masterQuality, masterError, count, clientHandles, values, qualities,
                      timestamps, errors);
}

STDMETHODIMP DataCallbackSink::OnWriteComplete(DWORD transactionId, OPCHANDLE, HRESULT masterError, DWORD count,
                                               OPCHANDLE* clientHandles, HRESULT* errors) {
  if (count && (!clientHandles || !errors)) return E_INVALIDARG;
  WriteCompletion completion;
  completion.masterError = masterError;
  for (DWORD i = 0; i < count; ++i) completion.items.push_back({clientHandles[i], errors[i]});
  {
    std::lock_guard<std::mutex> lock(writesMutex_);
    completedWrites_[transactionId] = std::move(completion);
  }
  // Wakes all waiters, as each may want a different ID.
  writeCompleted_.notify_all();
  return S_OK;
}

STDMETHODIMP DataCallbackSink::OnCancelComplete(DWORD, OPCHANDLE) { return S_OK; }

bool DataCallbackSink::WaitForWriteComplete(DWORD transactionId, DWORD timeoutMs, WriteCompletion* completion) {
  std::unique_lock<std::mutex> lock(writesMutex_);
  // The predicate looks at the map before sleeping, so a completion that came before the writer
  // got here is not missed: if transaction 7 is already stored, waiting for 7 returns at once.
  if (!writeCompleted_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return completedWrites_.count(transactionId) != 0; }))
    return false;
  *completion = std::move(completedWrites_[transactionId]);
  completedWrites_.erase(transactionId);
  return true;
}

void DataCallbackSink::Detach() {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  onValue_ = nullptr;
}

}  // namespace opccli
