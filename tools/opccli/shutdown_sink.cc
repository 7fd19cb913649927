/*
 * Runs the handler under the mutex, so Detach waits out a call in progress, and a handler must
 * never call Detach itself.
 */
#include "tools/opccli/shutdown_sink.h"

#include "platform/text/text_convert.h"

namespace opccli {

STDMETHODIMP ShutdownSink::ShutdownRequest(LPCWSTR reason) {
  const std::string text = text::ToNarrow(reason);
  std::lock_guard<std::mutex> lock(mutex_);
  if (onShutdown_) onShutdown_(text);
  return S_OK;
}

void ShutdownSink::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  onShutdown_ = nullptr;
}

}  // namespace opccli
