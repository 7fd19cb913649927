// The link of one data-centre instance to the Redis server that the instances behind one address
// share: publish to a channel, subscribe to channels, hear what arrives on them. Redis speaks on
// two connections of its own (one publishes, one is subscribed) served by a thread of their own, so
// the I/O thread of the clients never waits for Redis: its calls only hand work over, and what
// comes from Redis is handed back to it. A lost connection is made again (every half second while
// the server is away), and the subscriptions with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace datacentre {

class RedisLink {
 public:
  // What the link reports, each called on `owner` (the relay's I/O thread), never on the link's.
  struct Events {
    // Both connections are up and every subscription asked for is active again.
    std::function<void()> connected;
    // The server went away; messages published until it is back are lost.
    std::function<void()> disconnected;
    // One channel's subscription is active (after Subscribe, and again after each reconnect).
    std::function<void(const std::string& channel)> subscribed;
    std::function<void(const std::string& channel, const std::string& payload)> message;
  };

  // Starts the link's thread and connects to host:port. `owner` outlives the link.
  RedisLink(std::string host, std::uint16_t port, boost::asio::any_io_executor owner,
            Events events);
  // Stop() if not done.
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Any thread. Published messages are lost while the server is away, and beyond 64 MiB waiting.
  void Publish(std::string channel, std::string payload);
  void Subscribe(std::string channel);
  void Unsubscribe(std::string channel);

  // Sends what was published so far (waiting up to a second for it), closes, ends the thread.
  // Events pending for the owner may still run afterwards; they find the link stopped.
  void Stop();

 private:
  class Connection;
  struct State;

  boost::asio::io_context io_;          // the link's own, run by thread_
  std::shared_ptr<State> state_;        // touched on thread_ only
  std::thread thread_;
};

}  // namespace datacentre
