// The lifetime of an out-of-process COM server: every object handed to clients and every lock on a
// class factory holds one process reference (CoAddRefServerProcess). When the last one goes,
// COM suspends the class objects and the server's last-release handler runs (typically it posts
// WM_QUIT to the main thread, which then revokes its class objects and exits).
#pragma once

#include <functional>

namespace com {

class ServerLifetime {
 public:
  // Set once at start, before any class object is registered.
  static void SetLastReleaseHandler(std::function<void()> handler);
  static void AddRef();
  static void Release();
};

// A member that holds one process reference for as long as its owner lives.
class ServerProcessReference {
 public:
  ServerProcessReference() { ServerLifetime::AddRef(); }
  ~ServerProcessReference() { ServerLifetime::Release(); }
  ServerProcessReference(const ServerProcessReference&) = delete;
  ServerProcessReference& operator=(const ServerProcessReference&) = delete;
};

}  // namespace com
