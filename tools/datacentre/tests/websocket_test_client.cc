#include "tools/datacentre/tests/websocket_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <functional>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace datacentre::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

asio::ssl::context MakeClientContext(const TlsClientOptions& options) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  SSL_CTX* native = context.native_handle();
  if (options.legacy) {
    // OpenSSL refuses the old versions at its default security level.
    SSL_CTX_set_security_level(native, 0);
    SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
  }
  // Comes after the legacy block, so an explicit minimum replaces the TLS 1.0 set there.
  if (options.min_version) SSL_CTX_set_min_proto_version(native, options.min_version);
  if (options.max_version) SSL_CTX_set_max_proto_version(native, options.max_version);
  // OpenSSL keeps the TLS 1.3 suites apart from the older ciphers, so restricting one list leaves
  // the other as it was.
  if (!options.tls12_ciphers.empty()) SSL_CTX_set_cipher_list(native, options.tls12_ciphers.c_str());
  if (!options.tls13_suites.empty()) SSL_CTX_set_ciphersuites(native, options.tls13_suites.c_str());
  if (!options.ca_file.empty()) {
    context.load_verify_file(options.ca_file);
    context.set_verify_mode(asio::ssl::verify_peer);
  } else {
    // The certificate is still examined, but a bad verdict does not stop the handshake; TlsProbe
    // reads the verdict afterwards.
    context.set_verify_mode(asio::ssl::verify_none);
  }
  return context;
}

// Name for SNI and for the certificate check.
void PrepareConnection(SSL* ssl, const TlsClientOptions& options) {
  // Has to be set before the handshake, since the name travels in the client's first message.
  SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
  // Without this, a certificate from the right CA would pass whatever host it was issued for.
  if (!options.ca_file.empty()) SSL_set1_host(ssl, options.server_name.c_str());
}

std::string PeerSubject(SSL* ssl) {
  // The get1 form hands over a reference, hence the X509_free below. Null means that the server
  // showed no certificate.
  X509* certificate = SSL_get1_peer_certificate(ssl);
  if (!certificate) return {};
  char line[256];
  X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
  X509_free(certificate);
  return line;
}

// Runs the I/O until `done` or the deadline.
bool RunIoUntil(asio::io_context& io, const bool& done, std::chrono::steady_clock::time_point deadline) {
  // An io_context that has run out of work stays stopped and would return at once from the next
  // run; restart clears that.
  io.restart();
  while (!done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Runs one handler at most, so `done` is looked at again after each; a handshake can take
    // several.
    io.run_one_for(deadline - now);
  }
  return true;
}

}  // namespace

// "a|9" gives '9', while "a" and "a|" give 0. That 0 is the NUL character, not the digit '0' that
// Login waits for.
char MessageKind(std::string_view message) {
  const auto bar = message.find('|');
  if (bar == std::string_view::npos || bar + 1 >= message.size()) return 0;
  return message[bar + 1];
}

TlsProbeResult TlsProbe(std::uint16_t port, const TlsClientOptions& options,
                        std::string_view bytes) {
  TlsProbeResult result;
  // Declared before the stream and so destroyed after it. An operation still pending at an early
  // return is dropped with the io_context, without its handler being called.
  asio::io_context io;
  auto context = MakeClientContext(options);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  PrepareConnection(stream.native_handle(), options);
  // One deadline covers the whole probe: a connect that takes 5 of the 20 seconds leaves 15 for
  // everything after it.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool done = false;
  beast::error_code ec;
  beast::get_lowest_layer(stream).async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
      [&](beast::error_code e) {
        ec = e;
        done = true;
      });
  // A timeout leaves `ec` clear, which is how the text tells it from a real error.
  if (!RunIoUntil(io, done, deadline) || ec) {
    result.error = "connect: " + (ec ? ec.message() : std::string("timed out"));
    return result;
  }
  done = false;
  stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  const bool in_time = RunIoUntil(io, done, deadline);
  SSL* ssl = stream.native_handle();
  // Asked before the outcome is looked at, so a refused certificate is named even though the
  // handshake failed.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) result.verify_result = X509_verify_cert_error_string(verified);
  if (!in_time || ec) {
    result.error = "handshake: " + (ec ? ec.message() : std::string("timed out"));
    return result;
  }
  result.handshake_done = true;
  result.version = SSL_get_version(ssl);
  result.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
  result.peer_subject = PeerSubject(ssl);
  if (bytes.empty()) return result;

  done = false;
  asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                    [&](beast::error_code e, std::size_t) {
                      ec = e;
                      done = true;
                    });
  if (!RunIoUntil(io, done, deadline) || ec) {
    result.error = "send: " + (ec ? ec.message() : std::string("timed out"));
    return result;
  }
  char buffer[4096];
  // Kept in a named variable so that the completion handler can start the next read. It is
  // captured by reference, which works because handlers run only inside RunIoUntil, while this
  // function's locals exist.
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](beast::error_code e, std::size_t n) {
      // Bytes are kept even when an error arrives together with them.
      result.received.append(buffer, n);
      if (e) {
        result.ended = true;  // a TLS close or the connection's end, either way no more comes
        done = true;
        return;
      }
      read_more();
    });
  };
  done = false;
  read_more();
  // Running out of time is no error here: `ended` stays false and `received` holds what came so
  // far.
  RunIoUntil(io, done, deadline);
  return result;
}

// The action is compiled for both stream types, so it may use only what they share. With no stream
// it is not called at all.
template <class Action>
void WebSocketTestClient::WithStream(Action&& action) {
  if (wss_) {
    action(*wss_);
  } else if (ws_) {
    action(*ws_);
  }
}

template <class Stream>
bool WebSocketTestClient::Upgrade(Stream& ws, std::uint16_t port, std::string_view path,
                                  std::string_view subprotocol, std::string_view bearer_token) {
  // The decorator runs when the request is built, so it owns copies of the header values instead
  // of views.
  ws.set_option(websocket::stream_base::decorator(
      [protocol = std::string(subprotocol),
       token = std::string(bearer_token)](websocket::request_type& request) {
        if (!protocol.empty()) request.set(http::field::sec_websocket_protocol, protocol);
        if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
      }));
  ws.read_message_max(64 * 1024 * 1024);
  // Makes each Send go out as a single frame instead of being cut up to fit the write buffer.
  ws.auto_fragment(false);
  auto reply = std::make_shared<websocket::response_type>();
  bool done = false;
  beast::error_code result;
  ws.async_handshake(*reply, "127.0.0.1:" + std::to_string(port), std::string(path),
                     [&](beast::error_code ec) {
                       result = ec;
                       done = true;
                     });
  const bool in_time = RunUntil(done, kPatience);
  // Taken before the outcome is looked at, because a server refuses an upgrade with an HTTP status
  // that tests may want to see.
  upgrade_status_ = reply->result_int();
  if (!in_time || result) {
    error_ = "upgrade: " + (result ? result.message() : std::string("timed out")) + " (status " +
             std::to_string(reply->result_int()) + ")";
    return false;
  }
  chosen_subprotocol_ = std::string((*reply)[http::field::sec_websocket_protocol]);
  ws.text(true);
  return true;
}

bool WebSocketTestClient::Connect(std::uint16_t port, std::string_view path,
                                  std::string_view subprotocol) {
  // WithStream looks at wss_ first, so a TLS stream left from an earlier connection would be used
  // instead of the new one.
  wss_.reset();
  ws_.emplace(io_);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(*ws_).async_connect(endpoint, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "connect: " + (result ? result.message() : std::string("timed out"));
    return false;
  }
  return Upgrade(*ws_, port, path, subprotocol, {});
}

bool WebSocketTestClient::ConnectTls(std::uint16_t port, const TlsClientOptions& options,
                                     std::string_view bearer_token) {
  ws_.reset();
  wss_.reset();
  tls_context_.emplace(MakeClientContext(options));
  wss_.emplace(io_, *tls_context_);
  PrepareConnection(wss_->next_layer().native_handle(), options);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  bool done = false;
  beast::error_code result;
  beast::get_lowest_layer(*wss_).async_connect(endpoint, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "connect: " + (result ? result.message() : std::string("timed out"));
    return false;
  }
  // Still true from the connect; without the reset RunUntil would return before the handshake had
  // begun.
  done = false;
  wss_->next_layer().async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "TLS handshake: " + (result ? result.message() : std::string("timed out"));
    return false;
  }
  // Stored before the upgrade, so it can be read even when the upgrade is refused.
  peer_subject_ = PeerSubject(wss_->next_layer().native_handle());
  return Upgrade(*wss_, port, "/test", "chat", bearer_token);
}

bool WebSocketTestClient::Send(std::string_view text) {
  // Without a stream no operation would start, and RunUntil would wait out its whole patience for
  // nothing.
  if (!ws_ && !wss_) return false;
  bool done = false;
  beast::error_code result;
  WithStream([&](auto& ws) {
    ws.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
  });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "send: " + (result ? result.message() : std::string("timed out"));
    return false;
  }
  return true;
}

std::optional<std::string> WebSocketTestClient::Read(std::chrono::seconds patience) {
  if (!ws_ && !wss_) return std::nullopt;
  bool done = false;
  beast::error_code result;
  WithStream([&](auto& ws) {
    ws.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
  });
  // A timeout costs the connection, since RunUntil closes the socket: a later Read on it fails as
  // well.
  if (!RunUntil(done, patience)) {
    error_ = "read: nothing came in time";
    return std::nullopt;
  }
  if (result) {
    // True only for an orderly WebSocket close; a connection that was simply cut gives another
    // error.
    closed_by_peer_ = result == websocket::error::closed;
    error_ = "read: " + result.message();
    return std::nullopt;
  }
  std::string message = beast::buffers_to_string(buffer_.data());
  // async_read appends to the buffer, so the next message would otherwise begin with this one.
  buffer_.consume(buffer_.size());
  return message;
}

std::optional<std::string> WebSocketTestClient::ReadSkipping(std::string_view skipped,
                                                             std::chrono::seconds patience) {
  // The patience starts anew with each message, so skipped ones lengthen the total wait. Each
  // character of `skipped` is one kind: "56" skips both 5 and 6.
  for (;;) {
    auto message = Read(patience);
    if (!message || skipped.find(MessageKind(*message)) == std::string_view::npos) return message;
  }
}

bool WebSocketTestClient::Login(std::string text) {
  if (!Send(text)) return false;
  const auto answer = ReadSkipping("9");
  if (!answer || MessageKind(*answer) != '0') {
    // The right side is built before the assignment, so without an answer error_ still supplies
    // Read's reason.
    error_ = "login not answered with kind 0: " + answer.value_or(error_);
    return false;
  }
  return true;
}

bool WebSocketTestClient::LoginAsGateway(std::string_view code, std::string_view user) {
  // Code "1001" and user "gw" give "008CL^FT1001?gw~".
  return Login("008CL^FT" + std::string(code) + "?" + std::string(user) + "~");
}

bool WebSocketTestClient::LoginAsReceiver(std::string_view code, std::string_view user) {
  // Here the code appears twice: "1001" and "rx" give "009FT1001?rx~1001".
  return Login("009FT" + std::string(code) + "?" + std::string(user) + "~" + std::string(code));
}

bool WebSocketTestClient::WaitForClose(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    // The cast rounds down, so a second is added: with 0.4 seconds left Read would otherwise get a
    // patience of zero. Messages that still arrive are thrown away.
    if (!Read(std::chrono::duration_cast<std::chrono::seconds>(deadline -
                                                               std::chrono::steady_clock::now()) +
              std::chrono::seconds(1))) {
      // Read returns nothing both for silence and for an ended connection, and only this text
      // tells them apart, so it must match the one set in Read.
      return error_ != "read: nothing came in time";
    }
  }
  return false;
}

// Closes the TCP socket directly, with no WebSocket close frame and no TLS shutdown, so the server
// sees the connection break off. Without a stream it does nothing.
void WebSocketTestClient::Disconnect() {
  beast::error_code ignored;
  WithStream([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
  ws_.reset();
  wss_.reset();
}

bool WebSocketTestClient::RunUntil(const bool& done, std::chrono::steady_clock::duration patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  io_.restart();
  while (!done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    io_.run_one_for(deadline - now);
  }
  if (done) return true;
  // Give the connection up: the stream is of no further use after an abandoned operation.
  beast::error_code ignored;
  WithStream([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
  // Closing the socket makes the pending operation finish with an error. Its handler has to run
  // now, while the caller's `done`, `result` and buffers, which it refers to, still exist.
  io_.restart();
  io_.run();
  return false;
}

}  // namespace datacentre::testing
