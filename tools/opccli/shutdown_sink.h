// ShutdownSink: receives the server's IOPCShutdown request and hands the reason on.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "idl/opccomn.h"
#include "platform/com/com_object.h"

namespace opccli {

class ShutdownSink : public com::ComObject<IOPCShutdown> {
 public:
  // `onShutdown` runs on a COM thread with the reason in UTF-8.
  explicit ShutdownSink(std::function<void(const std::string&)> onShutdown) : onShutdown_(std::move(onShutdown)) {}

  STDMETHODIMP ShutdownRequest(LPCWSTR reason) override;
  // No call reaches the handler after this returns.
  void Detach();

 private:
  std::mutex mutex_;  // guards onShutdown_ and its calls
  std::function<void(const std::string&)> onShutdown_;
};

}  // namespace opccli
