// A gateway or receiver as the data centre sees it, on Boost.Beast, with every wait bounded.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace datacentre::testing {

// Long enough for a sanitizer build on a loaded machine; only reached when something is wrong.
inline constexpr auto kPatience = std::chrono::seconds(20);

// The kind of a message from the data centre: the character after the first "|", or 0.
char MessageKind(std::string_view message);

class WebSocketTestClient {
 public:
  WebSocketTestClient() = default;
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  // Connects to 127.0.0.1:port and upgrades on `path`, offering `subprotocol` when not empty.
  // Returns false with the reason in error() when the upgrade fails.
  bool Connect(std::uint16_t port, std::string_view path = "/test",
               std::string_view subprotocol = "chat");

  // The subprotocol the data centre chose in its upgrade reply (empty when none).
  const std::string& chosen_subprotocol() const { return chosen_subprotocol_; }

  bool Send(std::string_view text);

  // The next message, or nothing when the connection ended or nothing came in time.
  std::optional<std::string> Read(std::chrono::seconds patience = kPatience);

  // The next message whose kind is not among `skipped`: keep-alive probes ("9") and peer notices
  // ("5", "6") arrive in between whenever their time comes.
  std::optional<std::string> ReadSkipping(std::string_view skipped,
                                          std::chrono::seconds patience = kPatience);

  // Sends the programs' login messages and waits for the answer of kind "0".
  bool LoginAsGateway(std::string_view code, std::string_view user);
  bool LoginAsReceiver(std::string_view code, std::string_view user);

  // Reads until the data centre ends the connection; true when it does so within the patience.
  bool WaitForClose(std::chrono::seconds patience = kPatience);

  void Disconnect();

  const std::string& error() const { return error_; }
  bool closed_by_peer() const { return closed_by_peer_; }

 private:
  bool Login(std::string text);
  // Runs the I/O until `done` or the patience is over; then the connection is given up.
  bool RunUntil(const bool& done, std::chrono::steady_clock::duration patience);

  boost::asio::io_context io_;
  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  boost::beast::flat_buffer buffer_;
  std::string chosen_subprotocol_;
  std::string error_;
  bool closed_by_peer_ = false;
};

}  // namespace datacentre::testing
