// One gateway or receiver connected to the data centre: the HTTP upgrade on path "/test", the login,
// the stream of messages in both directions. Each connection has its own write queue, so a slow or
// broken client only ever costs its own connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/datacentre/access_list.h"
#include "tools/datacentre/relay_messages.h"

namespace datacentre {

class Relay;

// Bounds that keep one client from taking the memory of all.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageBytes;
inline constexpr std::size_t kMaxRequestHeaderBytes = 8 * 1024;

// The connection's logic, whatever carries it: plain TCP or TLS (see MakePlainSession and
// MakeTlsSession). Everything runs on the one I/O thread.
class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  virtual ~ClientSession() = default;

  // Takes the TLS handshake (on a TLS connection), then reads the upgrade request. Call once, after
  // the relay has attached the session.
  virtual void Start() = 0;

  // Queues a complete message. Messages are shared between the receivers of one gateway.
  void Send(std::shared_ptr<const std::string> message);

  // Sends what is queued, then closes with the WebSocket closing handshake and the given code.
  void Close(std::string reason,
             boost::beast::websocket::close_code code = boost::beast::websocket::close_code::normal);

  // Drops the connection at once; the relay hears of it a moment later.
  void Abort(std::string reason);

  const std::optional<Login>& login() const { return login_; }
  const std::string& name() const { return name_; }
  std::uint64_t heartbeats() const { return heartbeats_; }
  // Data messages taken from this gateway and handed to its receivers.
  std::uint64_t dataMessages() const { return data_messages_; }

 protected:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // `access` null: every login is taken. Otherwise only TLS connections that present a bearer
  // token of the list, and only for a login that the token's line names.
  ClientSession(std::string name, boost::asio::any_io_executor executor, Relay& relay,
                std::shared_ptr<const AccessList> access, bool tls);

  // What the transport reports.
  void OnRequest(boost::beast::error_code ec, const Request& request, bool bytes_after_request);
  void OnAccept(boost::beast::error_code ec);
  void OnRead(boost::beast::error_code ec, bool text, std::string message);
  // The first `messages` of the queue are on their way, or the connection failed.
  void OnWrite(boost::beast::error_code ec, std::size_t messages);
  void Finish(const std::string& reason);

  // What the transport does.
  virtual void ReadRequest() = 0;
  virtual void AcceptUpgrade(const Request& request, bool offers_chat) = 0;
  // Writes the refusal, ends the connection and calls Finish(end_reason()).
  virtual void WriteRefusal(std::unique_ptr<Response> refusal) = 0;
  virtual void ReadNext() = 0;
  // Writes messages from the front of `queue` (at least one), which stays unchanged at its front
  // until OnWrite says how many went.
  virtual void WriteQueued(const std::deque<std::shared_ptr<const std::string>>& queue) = 0;
  // Holds back partial segments while more messages wait (TCP_CORK), so a burst goes out in full
  // segments; releasing it sends what is held at once. The bytes are the same either way.
  virtual void HoldSegments(bool hold) = 0;
  virtual void StartClosingHandshake(boost::beast::websocket::close_code code) = 0;
  virtual void CloseSocket() = 0;

  const std::string& end_reason() const { return end_reason_; }
  bool finished() const { return state_ == State::kFinished; }

 private:
  enum class State { kUpgrading, kAwaitingLogin, kLoggedIn, kClosing, kFinished };

  void RefuseUpgrade(boost::beast::http::status status, std::string reason);
  bool CheckAccessToken(const Request& request);
  void HandleMessage(std::string text);
  void HandleLogin(const std::string& text);
  void WriteNext();

  Relay& relay_;
  const std::string name_;  // "#<id> <address>:<port>", for the log
  const boost::asio::any_io_executor executor_;
  const std::shared_ptr<const AccessList> access_;
  const bool tls_;
  std::vector<AccessEntry> admitted_;  // the access lines the connection's token names
  boost::asio::steady_timer login_deadline_;
  State state_ = State::kUpgrading;
  std::optional<Login> login_;
  std::string end_reason_;  // the first reason given for ending, reported when it ends
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;

  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool holding_segments_ = false;
  bool dropping_ = false;  // Abort has closed the socket; Finish follows

  std::uint64_t heartbeats_ = 0;
  std::uint64_t data_messages_ = 0;
  int ignored_messages_ = 0;
};

// A session on a plain TCP connection.
std::shared_ptr<ClientSession> MakePlainSession(boost::asio::ip::tcp::socket socket, Relay& relay,
                                                std::uint64_t id,
                                                std::shared_ptr<const AccessList> access);

// A session on a TLS connection made with `context`, which it keeps for its lifetime.
std::shared_ptr<ClientSession> MakeTlsSession(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<boost::asio::ssl::context> context,
                                              Relay& relay, std::uint64_t id,
                                              std::shared_ptr<const AccessList> access);

}  // namespace datacentre
