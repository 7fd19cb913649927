// Accepts the TCP connections of gateways and receivers and hands each to a ClientSession.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace datacentre {

class Relay;

class WebSocketListener {
 public:
  // Binds and listens at once, so the bound port is known (port 0 takes any free one).
  // Throws boost::system::system_error when the address cannot be bound.
  WebSocketListener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                    Relay& relay);

  std::uint16_t port() const;
  void Start();
  void Stop();

 private:
  void AcceptNext();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Relay& relay_;
  std::uint64_t next_id_ = 1;
};

}  // namespace datacentre
