// One gateway or receiver connected to the data centre: the HTTP upgrade on path "/test", the login,
// the stream of messages in both directions. Each connection has its own write queue, so a slow or
// broken client only ever costs its own connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "tools/datacentre/relay_messages.h"

namespace datacentre {

class Relay;

// Bounds that keep one client from taking the memory of all.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageBytes;
inline constexpr std::size_t kMaxRequestHeaderBytes = 8 * 1024;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  ClientSession(boost::asio::ip::tcp::socket socket, Relay& relay, std::uint64_t id);

  // Reads the upgrade request. Call once, after the relay has attached the session.
  void Start();

  // Queues a complete message. Messages are shared between the receivers of one gateway.
  void Send(std::shared_ptr<const std::string> message);

  // Sends what is queued, then closes with the WebSocket closing handshake.
  void Close(std::string reason);

  // Drops the connection at once; the relay hears of it a moment later.
  void Abort(std::string reason);

  const std::optional<Login>& login() const { return login_; }
  const std::string& name() const { return name_; }
  std::uint64_t heartbeats() const { return heartbeats_; }

 private:
  using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  enum class State { kUpgrading, kAwaitingLogin, kLoggedIn, kClosing, kFinished };

  void OnRequest(boost::beast::error_code ec);
  void RefuseUpgrade(boost::beast::http::status status, std::string reason);
  void OnAccept(boost::beast::error_code ec);
  void ReadNext();
  void OnRead(boost::beast::error_code ec);
  void HandleMessage(const std::string& text);
  void HandleLogin(const std::string& text);
  void WriteNext();
  void OnWrite(boost::beast::error_code ec);
  void StartClosingHandshake();
  void Finish(const std::string& reason);

  Relay& relay_;
  const std::string name_;  // "#<id> <address>:<port>", for the log
  WebSocket ws_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> request_;
  std::unique_ptr<boost::beast::http::response<boost::beast::http::string_body>> refusal_;
  boost::asio::steady_timer login_deadline_;
  State state_ = State::kUpgrading;
  std::optional<Login> login_;
  std::string end_reason_;  // the first reason given for ending, reported when it ends

  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool dropping_ = false;  // Abort has closed the socket; Finish follows

  std::uint64_t heartbeats_ = 0;
  int ignored_messages_ = 0;
};

}  // namespace datacentre
