// The lifetime of an out-of-process COM server: every object handed to clients and every lock on a
// class factory holds one process reference (CoAddRefServerProcess). When the last one goes,
// COM suspends the class objects and the server's last-release handler runs (typically it posts
// WM_QUIT to the main thread, which then revokes its class objects and exits).
#pragma once

#include <windows.h>

#include <functional>

namespace com {

class ServerLifetime {
 public:
  // Set once at start, before any class object is registered.
  static void SetLastReleaseHandler(std::function<void()> handler);
  static void AddRef();
  static void Release();
  // The process references taken through this class in this module and not yet given back: the
  // number of live objects that keep the server process alive.
  static LONG Count();
};

// A member that holds one process reference for as long as its owner lives.
class ServerProcessReference {
 public:
  ServerProcessReference() { ServerLifetime::AddRef(); }
  ~ServerProcessReference() { ServerLifetime::Release(); }
  ServerProcessReference(const ServerProcessReference&) = delete;
  ServerProcessReference& operator=(const ServerProcessReference&) = delete;
};

// Whether an object of this kit (an enumerator, what a connection-point container hands out)
// keeps the server process alive. A server's objects opt in; a client program's sinks and what
// they make leave it off, so a client's lifetime is never the kit's business.
enum class ProcessHold { kNone, kServer };

// One process reference while its owner lives, or none.
class OptionalServerProcessReference {
 public:
  explicit OptionalServerProcessReference(ProcessHold hold) : hold_(hold) {
    if (hold_ == ProcessHold::kServer) ServerLifetime::AddRef();
  }
  ~OptionalServerProcessReference() {
    if (hold_ == ProcessHold::kServer) ServerLifetime::Release();
  }
  OptionalServerProcessReference(const OptionalServerProcessReference&) = delete;
  OptionalServerProcessReference& operator=(const OptionalServerProcessReference&) = delete;

  ProcessHold hold() const { return hold_; }

 private:
  const ProcessHold hold_;
};

}  // namespace com
