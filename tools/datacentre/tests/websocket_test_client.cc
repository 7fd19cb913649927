#include "tools/datacentre/tests/websocket_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace datacentre::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

char MessageKind(std::string_view message) {
  const auto bar = message.find('|');
  if (bar == std::string_view::npos || bar + 1 >= message.size()) return 0;
  return message[bar + 1];
}

bool WebSocketTestClient::Connect(std::uint16_t port, std::string_view path,
                                  std::string_view subprotocol) {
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
  ws_->set_option(websocket::stream_base::decorator(
      [protocol = std::string(subprotocol)](websocket::request_type& request) {
        if (!protocol.empty()) request.set(http::field::sec_websocket_protocol, protocol);
      }));
  ws_->read_message_max(64 * 1024 * 1024);
  ws_->auto_fragment(false);
  auto reply = std::make_shared<websocket::response_type>();
  done = false;
  ws_->async_handshake(*reply, "127.0.0.1:" + std::to_string(port), std::string(path),
                       [&](beast::error_code ec) {
                         result = ec;
                         done = true;
                       });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "upgrade: " + (result ? result.message() : std::string("timed out")) +
             " (status " + std::to_string(reply->result_int()) + ")";
    return false;
  }
  chosen_subprotocol_ = std::string((*reply)[http::field::sec_websocket_protocol]);
  ws_->text(true);
  return true;
}

bool WebSocketTestClient::Send(std::string_view text) {
  if (!ws_) return false;
  bool done = false;
  beast::error_code result;
  ws_->async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, kPatience) || result) {
    error_ = "send: " + (result ? result.message() : std::string("timed out"));
    return false;
  }
  return true;
}

std::optional<std::string> WebSocketTestClient::Read(std::chrono::seconds patience) {
  if (!ws_) return std::nullopt;
  bool done = false;
  beast::error_code result;
  ws_->async_read(buffer_, [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  if (!RunUntil(done, patience)) {
    error_ = "read: nothing came in time";
    return std::nullopt;
  }
  if (result) {
    closed_by_peer_ = result == websocket::error::closed;
    error_ = "read: " + result.message();
    return std::nullopt;
  }
  std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  return message;
}

std::optional<std::string> WebSocketTestClient::ReadSkipping(std::string_view skipped,
                                                             std::chrono::seconds patience) {
  for (;;) {
    auto message = Read(patience);
    if (!message || skipped.find(MessageKind(*message)) == std::string_view::npos) return message;
  }
}

bool WebSocketTestClient::Login(std::string text) {
  if (!Send(text)) return false;
  const auto answer = ReadSkipping("9");
  if (!answer || MessageKind(*answer) != '0') {
    error_ = "login not answered with kind 0: " + answer.value_or(error_);
    return false;
  }
  return true;
}

bool WebSocketTestClient::LoginAsGateway(std::string_view code, std::string_view user) {
  return Login("008CL^FT" + std::string(code) + "?" + std::string(user) + "~");
}

bool WebSocketTestClient::LoginAsReceiver(std::string_view code, std::string_view user) {
  return Login("009FT" + std::string(code) + "?" + std::string(user) + "~" + std::string(code));
}

bool WebSocketTestClient::WaitForClose(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Read(std::chrono::duration_cast<std::chrono::seconds>(deadline -
                                                               std::chrono::steady_clock::now()) +
              std::chrono::seconds(1))) {
      return error_ != "read: nothing came in time";
    }
  }
  return false;
}

void WebSocketTestClient::Disconnect() {
  if (!ws_) return;
  beast::error_code ignored;
  beast::get_lowest_layer(*ws_).socket().close(ignored);
  ws_.reset();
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
  beast::get_lowest_layer(*ws_).socket().close(ignored);
  io_.restart();
  io_.run();
  return false;
}

}  // namespace datacentre::testing
