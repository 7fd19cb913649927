#include "platform/com/server_lifetime.h"

#include <objbase.h>

namespace com {
namespace {
std::function<void()>& Handler() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void ServerLifetime::SetLastReleaseHandler(std::function<void()> handler) {
  Handler() = std::move(handler);
}

void ServerLifetime::AddRef() { CoAddRefServerProcess(); }

void ServerLifetime::Release() {
  if (CoReleaseServerProcess() == 0 && Handler()) Handler()();
}

}  // namespace com
