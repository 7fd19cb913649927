#include "tools/datacentre/client_session.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "tools/datacentre/log.h"
#include "tools/datacentre/relay.h"

namespace datacentre {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kUpgradeTimeout = std::chrono::seconds(30);
constexpr auto kLoginTimeout = std::chrono::seconds(60);
// Enough lines to see what a confused client sends without letting it fill the log.
constexpr int kIgnoredMessagesLogged = 5;

std::string SessionName(const asio::ip::tcp::socket& socket, std::uint64_t id) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  std::string name = "#" + std::to_string(id) + " ";
  if (ec) return name + "(unknown peer)";
  return name + remote.address().to_string() + ":" + std::to_string(remote.port());
}

// True when the comma-separated list of a Sec-WebSocket-Protocol header offers the given token.
bool OffersSubprotocol(std::string_view header, std::string_view wanted) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    auto token = header.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    if (token == wanted) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::string Printable(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string shown;
  for (unsigned char c : text.substr(0, kShown)) {
    shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  }
  if (text.size() > kShown) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

std::string RoleName(const Login& login) {
  return login.role == PeerRole::kGateway ? "gateway" : "receiver";
}

}  // namespace

ClientSession::ClientSession(asio::ip::tcp::socket socket, Relay& relay, std::uint64_t id)
    : relay_(relay),
      name_(SessionName(socket, id)),
      ws_(std::move(socket)),
      login_deadline_(ws_.get_executor()) {}

void ClientSession::Start() {
  Log("connect " + name_);
  request_.emplace();
  request_->header_limit(kMaxRequestHeaderBytes);
  beast::get_lowest_layer(ws_).expires_after(kUpgradeTimeout);
  http::async_read(ws_.next_layer(), buffer_, *request_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->OnRequest(ec);
                   });
}

void ClientSession::OnRequest(beast::error_code ec) {
  if (state_ != State::kUpgrading) return;  // aborted meanwhile
  if (ec) {
    Finish("no valid upgrade request: " + ec.message());
    return;
  }
  const auto& request = request_->get();
  if (!websocket::is_upgrade(request)) {
    RefuseUpgrade(http::status::upgrade_required, "not a WebSocket upgrade request");
    return;
  }
  if (request.target() != "/test") {
    RefuseUpgrade(http::status::not_found,
                  "upgrade request for unknown path " + Printable(View(request.target())));
    return;
  }
  // The clients wait for the upgrade reply before they send their login; bytes after the request
  // mean a client that does not follow the protocol, and they could not be handed to the
  // WebSocket layer anyway.
  if (buffer_.size() != 0) {
    RefuseUpgrade(http::status::bad_request, "data sent before the upgrade reply");
    return;
  }
  const bool offers_chat =
      OffersSubprotocol(View(request[http::field::sec_websocket_protocol]), "chat");

  beast::get_lowest_layer(ws_).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // The programs do not answer WebSocket pings (they see only their own messages), and a receiver
  // may stay silent for long; a dead peer shows as a failed write or a TCP error instead.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  ws_.set_option(websocket::stream_base::decorator([offers_chat](websocket::response_type& reply) {
    reply.set(http::field::server, "ferrow-datacentre");
    if (offers_chat) reply.set(http::field::sec_websocket_protocol, "chat");
  }));
  ws_.read_message_max(kMaxMessageBytes);
  // One frame per message: the programs take a message from one frame.
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    self->OnAccept(ec);
  });
}

void ClientSession::RefuseUpgrade(http::status status, std::string reason) {
  Log("refused " + name_ + ": " + reason);
  end_reason_ = reason;
  refusal_ = std::make_unique<http::response<http::string_body>>(status, 11);
  refusal_->set(http::field::server, "ferrow-datacentre");
  refusal_->set(http::field::content_type, "text/plain");
  refusal_->keep_alive(false);
  refusal_->body() = reason + "\n";
  refusal_->prepare_payload();
  http::async_write(ws_.next_layer(), *refusal_,
                    [self = shared_from_this()](beast::error_code, std::size_t) {
                      beast::error_code ignored;
                      beast::get_lowest_layer(self->ws_).socket().shutdown(
                          asio::ip::tcp::socket::shutdown_both, ignored);
                      self->Finish(self->end_reason_);
                    });
}

void ClientSession::OnAccept(beast::error_code ec) {
  if (state_ != State::kUpgrading) return;
  if (ec) {
    Finish("WebSocket handshake failed: " + ec.message());
    return;
  }
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // A peer that vanished without a word (power cut, cable) is found by TCP in the end.
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  state_ = State::kAwaitingLogin;
  login_deadline_.expires_after(kLoginTimeout);
  login_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->state_ != State::kAwaitingLogin) return;
    self->Close("no login within " + std::to_string(kLoginTimeout.count()) + " s");
  });
  ReadNext();
}

void ClientSession::ReadNext() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->OnRead(ec);
  });
}

void ClientSession::OnRead(beast::error_code ec) {
  if (state_ == State::kFinished) return;
  if (ec) {
    if (ec == websocket::error::closed) {
      Finish(end_reason_.empty() ? "closed by the client" : end_reason_);
    } else if (ec == websocket::error::message_too_big) {
      Finish("message longer than " + std::to_string(kMaxMessageBytes) + " bytes");
    } else {
      Finish(end_reason_.empty() ? ec.message() : end_reason_);
    }
    return;
  }
  const bool text = ws_.got_text();
  std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (state_ == State::kClosing) {
    ReadNext();  // the closing handshake needs the read going; what arrives now is not used
    return;
  }
  if (!text) {
    if (++ignored_messages_ <= kIgnoredMessagesLogged) {
      Log("ignored binary message from " + name_);
    }
  } else {
    HandleMessage(message);
  }
  if (state_ != State::kFinished) ReadNext();
}

void ClientSession::HandleMessage(const std::string& text) {
  if (state_ == State::kAwaitingLogin) {
    HandleLogin(text);
    return;
  }
  if (state_ != State::kLoggedIn) return;
  if (IsHeartbeatReply(text)) {
    ++heartbeats_;
    return;
  }
  if (login_->role == PeerRole::kGateway && IsGatewayDataMessage(text, *login_)) {
    relay_.ForwardData(*this, std::make_shared<const std::string>(text));
    return;
  }
  if (++ignored_messages_ <= kIgnoredMessagesLogged) {
    Log("ignored message from " + RoleName(*login_) + " " + name_ + ": " + Printable(text));
  }
}

void ClientSession::HandleLogin(const std::string& text) {
  std::string error;
  auto login = ParseLogin(text, &error);
  if (!login) {
    Log("login refused " + name_ + ": " + error + " (" + Printable(text) + ")");
    Send(std::make_shared<const std::string>(LoginRefusedMessage(error)));
    Close("login refused");
    return;
  }
  login_deadline_.cancel();
  login_ = std::move(*login);
  state_ = State::kLoggedIn;
  Log("login " + RoleName(*login_) + " FT" + login_->code + "?" + login_->user + " " + name_);
  relay_.LoggedIn(*this);
}

void ClientSession::Send(std::shared_ptr<const std::string> message) {
  if ((state_ != State::kAwaitingLogin && state_ != State::kLoggedIn) || dropping_) return;
  if (queued_bytes_ + message->size() > kMaxQueuedBytes) {
    // A client that does not read its messages would keep everything sent to it alive.
    Abort("client does not keep up: more than " + std::to_string(kMaxQueuedBytes) +
          " bytes waiting to be sent");
    return;
  }
  queued_bytes_ += message->size();
  queue_.push_back(std::move(message));
  if (!writing_) WriteNext();
}

void ClientSession::WriteNext() {
  writing_ = true;
  ws_.async_write(asio::buffer(*queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    self->OnWrite(ec);
                  });
}

void ClientSession::OnWrite(beast::error_code ec) {
  writing_ = false;
  if (state_ == State::kFinished) return;
  if (ec) {
    Abort("send failed: " + ec.message());
    return;
  }
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (!queue_.empty()) {
    WriteNext();
  } else if (state_ == State::kClosing) {
    StartClosingHandshake();
  }
}

void ClientSession::Close(std::string reason) {
  if (state_ == State::kFinished || state_ == State::kClosing) return;
  if (end_reason_.empty()) end_reason_ = std::move(reason);
  if (state_ == State::kUpgrading) {
    Abort(end_reason_);
    return;
  }
  state_ = State::kClosing;
  login_deadline_.cancel();
  if (!writing_) StartClosingHandshake();
}

void ClientSession::StartClosingHandshake() {
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code ec) {
    // The pending read ends with the close; a failed close ends the connection here.
    if (ec) self->Abort(self->end_reason_);
  });
}

void ClientSession::Abort(std::string reason) {
  if (state_ == State::kFinished || dropping_) return;
  dropping_ = true;
  if (end_reason_.empty()) end_reason_ = std::move(reason);
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  // Finished later, not here: the relay may be walking its lists to send to this client.
  asio::post(ws_.get_executor(), [self = shared_from_this()] { self->Finish(self->end_reason_); });
}

void ClientSession::Finish(const std::string& reason) {
  if (state_ == State::kFinished) return;
  const auto self = shared_from_this();  // the relay lets go of it below
  state_ = State::kFinished;
  login_deadline_.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  queue_.clear();
  queued_bytes_ = 0;
  std::string line = "drop " + name_;
  if (login_) line += " (" + RoleName(*login_) + " FT" + login_->code + "?" + login_->user + ")";
  line += ": " + reason;
  if (ignored_messages_ > kIgnoredMessagesLogged) {
    line += "; " + std::to_string(ignored_messages_) + " messages ignored";
  }
  Log(line);
  relay_.Detach(*this);
}

}  // namespace datacentre
