// A private redis-server for tests and the benchmark: on a free loopback port, in a temporary
// folder, without persistence. It can be stopped and started again on the same port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace datacentre::testing {

class RedisServer {
 public:
  RedisServer() = default;
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;
  // Kills the server and removes its folder.
  ~RedisServer();

  // Starts the server (on the port of the last start, if any) and waits until it takes
  // connections. Returns false with the reason in *error.
  bool Start(std::string* error);
  // SIGTERM, and waits for the end.
  void Stop();

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", for --redis.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string folder_;
};

}  // namespace datacentre::testing
