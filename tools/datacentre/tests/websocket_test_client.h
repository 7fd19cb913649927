// A gateway or receiver as the data centre sees it, on Boost.Beast, with every wait bounded; over
// plain TCP or over TLS (OpenSSL through Boost.Asio).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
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

// How a test client speaks TLS. Versions are the library's TLS1_x_VERSION numbers, 0 for its own
// bounds; cipher texts empty for its own choice.
struct TlsClientOptions {
  std::string ca_file;                    // empty: the server's certificate is not checked
  std::string server_name = "localhost";  // sent as SNI and checked against the certificate
  int min_version = 0;
  int max_version = 0;
  std::string tls12_ciphers;
  std::string tls13_suites;
  bool legacy = false;  // lets the client offer versions below TLS 1.2 at all
};

// What one TLS connection to the data centre saw.
struct TlsProbeResult {
  bool handshake_done = false;
  std::string error;                 // why the handshake or the exchange failed
  std::string verify_result = "ok";  // the certificate check's verdict as the library words it
  std::string version;               // "TLSv1.2", "TLSv1.3"
  std::string cipher;                // the library's name of the suite
  std::string peer_subject;          // "/CN=localhost/O=First"
  std::string received;              // everything after the handshake up to the server's end
  bool ended = false;                // the server ended the connection in time
};

// Connects to 127.0.0.1:port, takes the TLS handshake, sends `bytes` (when not empty) and reads
// until the server ends the connection (only when something was sent).
TlsProbeResult TlsProbe(std::uint16_t port, const TlsClientOptions& options,
                        std::string_view bytes = {});

class WebSocketTestClient {
 public:
  WebSocketTestClient() = default;
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  // Connects to 127.0.0.1:port and upgrades on `path`, offering `subprotocol` when not empty.
  // Returns false with the reason in error() when the upgrade fails.
  bool Connect(std::uint16_t port, std::string_view path = "/test",
               std::string_view subprotocol = "chat");

  // The same over TLS; sends "Authorization: Bearer <token>" when the token is not empty.
  bool ConnectTls(std::uint16_t port, const TlsClientOptions& options,
                  std::string_view bearer_token = {});

  // The HTTP status of the upgrade reply (101 when it succeeded, 0 when none came).
  int upgrade_status() const { return upgrade_status_; }
  // The subject of the server's certificate on a TLS connection.
  const std::string& peer_subject() const { return peer_subject_; }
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
  template <class Stream>
  bool Upgrade(Stream& ws, std::uint16_t port, std::string_view path,
               std::string_view subprotocol, std::string_view bearer_token);
  // Calls `action` with whichever stream is in use.
  template <class Action>
  void WithStream(Action&& action);
  // Runs the I/O until `done` or the patience is over; then the connection is given up.
  bool RunUntil(const bool& done, std::chrono::steady_clock::duration patience);

  boost::asio::io_context io_;
  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
  std::optional<boost::asio::ssl::context> tls_context_;
  std::optional<boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>>
      wss_;
  int upgrade_status_ = 0;
  std::string peer_subject_;
  boost::beast::flat_buffer buffer_;
  std::string chosen_subprotocol_;
  std::string error_;
  bool closed_by_peer_ = false;
};

}  // namespace datacentre::testing
