#include "platform/com/server_lifetime.h"

#include <objbase.h>

#include <atomic>

namespace com {
namespace {
std::function<void()>& Handler() {
  static std::function<void()> handler;
  return handler;
}
std::atomic<LONG> g_count{0};  // our own mirror: COM does not tell how many it holds
}  // namespace

void ServerLifetime::SetLastReleaseHandler(std::function<void()> handler) {
  Handler() = std::move(handler);
}

void ServerLifetime::AddRef() {
  ++g_count;
  CoAddRefServerProcess();
}

void ServerLifetime::Release() {
  --g_count;
  if (CoReleaseServerProcess() == 0 && Handler()) Handler()();
}

LONG ServerLifetime::Count() { return g_count; }

}  // namespace com
