// The operator's port: a line-based TCP service on 127.0.0.1 only, since whoever reaches it can
// write into the plant's OPC items through the gateways. Each line is one command; each command is
// answered with "ok ..." or "error ..." (after any lines of output).
//   write <code> <body>   body to every gateway of <code> as a write command; "ok <gateways>"
//   list                  one line per logged-in client (its heartbeat replies, and for a gateway
//                         its data messages), then "ok <clients>"
//   help                  the commands, then "ok"
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace datacentre {

class Relay;

class ControlPort {
 public:
  // Binds 127.0.0.1:port at once (0 takes any free port). Throws boost::system::system_error when
  // the port cannot be bound.
  ControlPort(boost::asio::io_context& io, std::uint16_t port, Relay& relay);

  std::uint16_t port() const;
  void Start();
  // Stops accepting and ends the open operator connections.
  void Stop();

 private:
  class Session;
  void AcceptNext();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Relay& relay_;
  std::vector<std::weak_ptr<Session>> sessions_;
};

}  // namespace datacentre
