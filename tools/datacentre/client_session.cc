#include "tools/datacentre/client_session.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <type_traits>

#include "tools/datacentre/log.h"
#include "tools/datacentre/plain_websocket.h"
#include "tools/datacentre/relay.h"

namespace datacentre {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto kUpgradeTimeout = std::chrono::seconds(30);
constexpr auto kLoginTimeout = std::chrono::seconds(60);
// A client that does not take its refusal is not waited for long.
constexpr auto kRefusalTimeout = std::chrono::seconds(5);
// After the data centre's close frame, how long the client may take to answer with its own.
constexpr auto kClosingHandshakeTimeout = std::chrono::seconds(30);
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

ClientSession::ClientSession(std::string name, asio::any_io_executor executor, Relay& relay,
                             std::shared_ptr<const AccessList> access, bool tls)
    : relay_(relay),
      name_(std::move(name)),
      executor_(std::move(executor)),
      access_(std::move(access)),
      tls_(tls),
      login_deadline_(executor_) {}

void ClientSession::OnRequest(beast::error_code ec, const Request& request,
                              bool bytes_after_request) {
  if (state_ != State::kUpgrading) return;  // aborted meanwhile
  if (ec) {
    // Aborted meanwhile (its deadline passed, say): that reason stands.
    Finish(end_reason_.empty() ? "no valid upgrade request: " + ec.message() : end_reason_);
    return;
  }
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
  if (bytes_after_request) {
    RefuseUpgrade(http::status::bad_request, "data sent before the upgrade reply");
    return;
  }
  if (!CheckAccessToken(request)) return;
  AcceptUpgrade(request, OffersSubprotocol(View(request[http::field::sec_websocket_protocol]), "chat"));
}

// True when the upgrade may go on; otherwise it has been refused. The token itself never reaches
// the log or the refusal.
bool ClientSession::CheckAccessToken(const Request& request) {
  const std::string_view authorization = View(request[http::field::authorization]);
  if (!access_) {
    if (!authorization.empty() && !tls_) {
      Log("warning " + name_ + ": authorization sent over a plain connection, ignored");
    }
    return true;
  }
  if (!tls_) {
    RefuseUpgrade(http::status::unauthorized,
                  authorization.empty() ? "no access token; tokens are taken over TLS only"
                                        : "authorization sent over a plain connection, refused; "
                                          "tokens are taken over TLS only");
    return false;
  }
  const auto token = BearerToken(authorization);
  if (!token) {
    RefuseUpgrade(http::status::unauthorized, authorization.empty()
                                                  ? "no access token"
                                                  : "authorization is not a bearer token");
    return false;
  }
  admitted_ = access_->Admit(*token);
  if (admitted_.empty()) {
    RefuseUpgrade(http::status::unauthorized, "access token not valid");
    return false;
  }
  return true;
}

void ClientSession::RefuseUpgrade(http::status status, std::string reason) {
  Log("refused " + name_ + ": " + reason);
  end_reason_ = reason;
  auto refusal = std::make_unique<Response>(status, 11);
  refusal->set(http::field::server, "ferrow-datacentre");
  refusal->set(http::field::content_type, "text/plain");
  if (status == http::status::unauthorized) {
    refusal->set(http::field::www_authenticate, "Bearer realm=\"datacentre\"");
  }
  refusal->keep_alive(false);
  refusal->body() = reason + "\n";
  refusal->prepare_payload();
  WriteRefusal(std::move(refusal));
}

void ClientSession::OnAccept(beast::error_code ec) {
  if (state_ != State::kUpgrading) return;
  if (ec) {
    Finish("WebSocket handshake failed: " + ec.message());
    return;
  }
  state_ = State::kAwaitingLogin;
  login_deadline_.expires_after(kLoginTimeout);
  login_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->state_ != State::kAwaitingLogin) return;
    self->Close("no login within " + std::to_string(kLoginTimeout.count()) + " s");
  });
  ReadNext();
}

void ClientSession::OnRead(beast::error_code ec, bool text, std::string message) {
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
  if (state_ == State::kClosing) {
    ReadNext();  // the closing handshake needs the read going; what arrives now is not used
    return;
  }
  if (!text) {
    if (++ignored_messages_ <= kIgnoredMessagesLogged) {
      Log("ignored binary message from " + name_);
    }
  } else {
    HandleMessage(std::move(message));
  }
  if (state_ != State::kFinished) ReadNext();
}

void ClientSession::HandleMessage(std::string text) {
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
    ++data_messages_;
    relay_.ForwardData(*this, std::make_shared<const std::string>(std::move(text)));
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
  if (access_ && !LoginMatches(*login, admitted_)) {
    std::string lines;
    for (const AccessEntry& entry : admitted_) {
      lines += (lines.empty() ? "" : ", ") + DescribeIdentity(entry.role, entry.code, entry.user);
    }
    Log("login refused " + name_ + ": " + DescribeIdentity(login->role, login->code, login->user) +
        " is not what its access token admits (" + lines + ")");
    Close("login does not match its access token", websocket::close_code::policy_error);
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
  if (queue_.size() > 1 && !holding_segments_) {
    holding_segments_ = true;
    HoldSegments(true);
  }
  WriteQueued(queue_);
}

void ClientSession::OnWrite(beast::error_code ec, std::size_t messages) {
  writing_ = false;
  if (state_ == State::kFinished) return;
  if (ec) {
    Abort("send failed: " + ec.message());
    return;
  }
  for (; messages != 0 && !queue_.empty(); --messages) {
    queued_bytes_ -= queue_.front()->size();
    queue_.pop_front();
  }
  if (!queue_.empty()) {
    WriteNext();
    return;
  }
  if (holding_segments_) {
    holding_segments_ = false;
    HoldSegments(false);
  }
  if (state_ == State::kClosing) {
    StartClosingHandshake(close_code_);
  }
}

void ClientSession::Close(std::string reason, websocket::close_code code) {
  if (state_ == State::kFinished || state_ == State::kClosing) return;
  if (end_reason_.empty()) end_reason_ = std::move(reason);
  if (state_ == State::kUpgrading) {
    Abort(end_reason_);
    return;
  }
  state_ = State::kClosing;
  close_code_ = code;
  login_deadline_.cancel();
  if (!writing_) StartClosingHandshake(close_code_);
}

void ClientSession::Abort(std::string reason) {
  if (state_ == State::kFinished || dropping_) return;
  dropping_ = true;
  if (end_reason_.empty()) end_reason_ = std::move(reason);
  CloseSocket();
  // Finished later, not here: the relay may be walking its lists to send to this client.
  asio::post(executor_, [self = shared_from_this()] { self->Finish(self->end_reason_); });
}

void ClientSession::Finish(const std::string& reason) {
  if (state_ == State::kFinished) return;
  const auto self = shared_from_this();  // the relay lets go of it below
  state_ = State::kFinished;
  login_deadline_.cancel();
  CloseSocket();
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

namespace {

// The transport of a session: WebSocket over `NextLayer`, which is a TCP socket or a TLS stream
// over Beast's TCP stream. Beast takes the upgrade on both ports. After it, a TLS connection stays
// with Beast's stream, and a plain one goes on with the data centre's own framing on the bare
// socket (plain_websocket.h), which writes a forwarded message at once. The deadlines before the
// WebSocket layer takes over are kept by deadline_.
template <class NextLayer>
class WebSocketSession final : public ClientSession, private PlainWebSocket::Owner {
 public:
  static constexpr bool kTls = !std::is_same_v<NextLayer, asio::ip::tcp::socket>;

  template <class... TransportArguments>
  WebSocketSession(std::string name, Relay& relay, std::shared_ptr<const AccessList> access,
                   std::shared_ptr<asio::ssl::context> tls_context, asio::ip::tcp::socket socket,
                   TransportArguments&&... transport)
      : ClientSession(std::move(name), socket.get_executor(), relay, std::move(access), kTls),
        tls_context_(std::move(tls_context)),
        ws_(std::move(socket), std::forward<TransportArguments>(transport)...),
        deadline_(ws_.get_executor()) {}

  void Start() override {
    Log(std::string(kTls ? "connect (TLS) " : "connect ") + name());
    beast::error_code ignored;
    auto& socket = Socket();
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A peer that vanished without a word (power cut, cable) is found by TCP in the end.
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    EndAfter(kUpgradeTimeout, "no upgrade request within " +
                                  std::to_string(kUpgradeTimeout.count()) + " s");
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = Self()](beast::error_code ec) {
                                         if (self->finished()) return;
                                         if (ec) {
                                           // Aborted meanwhile: that reason stands.
                                           self->Finish(self->end_reason().empty()
                                                            ? "TLS handshake failed: " + ec.message()
                                                            : self->end_reason());
                                           return;
                                         }
                                         self->LogTlsParameters();
                                         self->ReadRequest();
                                       });
    } else {
      ReadRequest();
    }
  }

 private:
  std::shared_ptr<WebSocketSession> Self() {
    return std::static_pointer_cast<WebSocketSession>(shared_from_this());
  }

  asio::ip::tcp::socket& Socket() {
    if constexpr (kTls) {
      return beast::get_lowest_layer(ws_).socket();
    } else {
      return ws_.next_layer();
    }
  }

  // Drops the connection when `timeout` passes before deadline_ is cancelled or set again.
  void EndAfter(std::chrono::steady_clock::duration timeout, std::string reason) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([weak = weak_from_this(), reason = std::move(reason)](beast::error_code ec) {
      const auto self = weak.lock();
      if (!ec && self) self->Abort(reason);
    });
  }

  void LogTlsParameters() {
    if constexpr (kTls) {
      SSL* ssl = ws_.next_layer().native_handle();
      Log("TLS " + name() + ": " + SSL_get_version(ssl) + " " +
          SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
    }
  }

  void ReadRequest() override {
    request_.emplace();
    request_->header_limit(kMaxRequestHeaderBytes);
    http::async_read(ws_.next_layer(), buffer_, *request_,
                     [self = Self()](beast::error_code ec, std::size_t) {
                       self->OnRequest(ec, self->request_->get(), self->buffer_.size() != 0);
                     });
  }

  void AcceptUpgrade(const Request& request, bool offers_chat) override {
    deadline_.cancel();  // the WebSocket layer's own handshake timeout takes over
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // The programs do not answer WebSocket pings (they see only their own messages), and a
    // receiver may stay silent for long; a dead peer shows as a failed write or a TCP error.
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
    ws_.async_accept(request, [self = Self()](beast::error_code ec) {
      if constexpr (!kTls) {
        if (!ec) {
          self->plain_.emplace(self->ws_.next_layer(), static_cast<PlainWebSocket::Owner&>(*self),
                               kMaxMessageBytes);
        }
      }
      self->OnAccept(ec);
    });
  }

  void WriteRefusal(std::unique_ptr<Response> refusal) override {
    refusal_ = std::move(refusal);
    EndAfter(kRefusalTimeout, end_reason());
    http::async_write(ws_.next_layer(), *refusal_, [self = Self()](beast::error_code, std::size_t) {
      if constexpr (kTls) {
        // A TLS close, so the client can tell the refusal is complete.
        self->ws_.next_layer().async_shutdown([self](beast::error_code) {
          self->CloseSocket();
          self->Finish(self->end_reason());
        });
      } else {
        beast::error_code ignored;
        self->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->Finish(self->end_reason());
      }
    });
  }

  void ReadNext() override {
    if constexpr (!kTls) {
      plain_->ReadNext();
      return;
    }
    ws_.async_read(buffer_, [self = Self()](beast::error_code ec, std::size_t) {
      std::string message = ec ? std::string() : beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->OnRead(ec, self->ws_.got_text(), std::move(message));
    });
  }

  void WriteQueued(const std::deque<std::shared_ptr<const std::string>>& queue) override {
    if constexpr (!kTls) {
      plain_->Write(queue);
      return;
    }
    ws_.async_write(asio::buffer(*queue.front()), [self = Self()](beast::error_code ec, std::size_t) {
      self->OnWrite(ec, 1);
    });
  }

  void HoldSegments(bool hold) override {
    // The plain framing gathers what waits into one write by itself.
    if constexpr (kTls) {
      const int value = hold ? 1 : 0;
      ::setsockopt(Socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    }
  }

  void StartClosingHandshake(websocket::close_code code) override {
    if constexpr (!kTls) {
      plain_->Close(static_cast<std::uint16_t>(code), kClosingHandshakeTimeout);
      return;
    }
    ws_.async_close(code, [self = Self()](beast::error_code ec) {
      // The pending read ends with the close; a failed close ends the connection here.
      if (ec) self->Abort(self->end_reason());
    });
  }

  void CloseSocket() override {
    if (plain_) plain_->Stop();
    beast::error_code ignored;
    Socket().close(ignored);
  }

  // What the plain framing reports.
  void OnMessage(beast::error_code ec, bool text, std::string message) override {
    OnRead(ec, text, std::move(message));
  }
  void OnWritten(beast::error_code ec, std::size_t messages) override { OnWrite(ec, messages); }
  std::shared_ptr<void> KeepAlive() override { return shared_from_this(); }

  const std::shared_ptr<asio::ssl::context> tls_context_;  // kept while the connection lives
  websocket::stream<NextLayer> ws_;
  asio::steady_timer deadline_;  // the upgrade's, then a refusal's
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> request_;
  std::unique_ptr<Response> refusal_;
  std::optional<PlainWebSocket> plain_;  // on the plain port, once upgraded
};

}  // namespace

std::shared_ptr<ClientSession> MakePlainSession(asio::ip::tcp::socket socket, Relay& relay,
                                                std::uint64_t id,
                                                std::shared_ptr<const AccessList> access) {
  std::string name = SessionName(socket, id);
  return std::make_shared<WebSocketSession<asio::ip::tcp::socket>>(std::move(name), relay,
                                                               std::move(access), nullptr,
                                                               std::move(socket));
}

std::shared_ptr<ClientSession> MakeTlsSession(asio::ip::tcp::socket socket,
                                              std::shared_ptr<asio::ssl::context> context,
                                              Relay& relay, std::uint64_t id,
                                              std::shared_ptr<const AccessList> access) {
  std::string name = SessionName(socket, id);
  auto& context_ref = *context;
  return std::make_shared<WebSocketSession<beast::ssl_stream<beast::tcp_stream>>>(
      std::move(name), relay, std::move(access), std::move(context), std::move(socket),
      context_ref);
}

}  // namespace datacentre
