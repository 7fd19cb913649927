// Accepts the TCP connections of gateways and receivers and hands each to a ClientSession: on the
// plain port as they come, on the TLS port with the certificate in use at that moment.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

namespace datacentre {

class AccessList;
class Relay;
class TlsContext;

class WebSocketListener {
 public:
  // Binds and listens at once, so the bound port is known (port 0 takes any free one).
  // Throws boost::system::system_error when the address cannot be bound. `tls` null: plain
  // WebSocket; otherwise it outlives the listener. `access` null: every login is taken.
  WebSocketListener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                    Relay& relay, const TlsContext* tls, std::shared_ptr<const AccessList> access);

  std::uint16_t port() const;
  void Start();
  void Stop();

 private:
  void AcceptNext();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Relay& relay_;
  const TlsContext* const tls_;
  const std::shared_ptr<const AccessList> access_;
  // Connection numbers, shared by all listeners so that every number in the log is one connection.
  static std::uint64_t next_id_;
};

}  // namespace datacentre
