#include "cloudlink/web_socket.h"

#include <ws2tcpip.h>

#include "platform/text/text_convert.h"

namespace cloudlink {

namespace {

constexpr wchar_t kWindowClass[] = L"FerrowCloudLinkSocket";

HINSTANCE ModuleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleInstance), &module);
  return module;
}

}  // namespace

CWebSocket::CWebSocket(Program program, IWebSocketOwner& owner)
    : program_(program), owner_(owner), reception_(state_, *this, keys_) {
  WSADATA data;
  winsockStarted_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  const HINSTANCE instance = ModuleInstance();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &CWebSocket::WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when already registered
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CWebSocket::~CWebSocket() {
  CloseSocket();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (winsockStarted_) WSACleanup();
}

LRESULT CALLBACK CWebSocket::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSocketNotifyMessage) {
    if (auto* self = reinterpret_cast<CWebSocket*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      self->OnSocketNotify(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void CWebSocket::OnSocketNotify(SOCKET socket, int event, int error) {
  // Notifications of a socket closed since they were posted are stale.
  if (socket != socket_ || socket_ == INVALID_SOCKET) return;
  switch (event) {
    case FD_CONNECT: OnConnect(error); break;
    case FD_READ: OnReceive(error); break;
    case FD_WRITE: FlushPending(); break;
    case FD_CLOSE: OnClose(error); break;
    default: break;
  }
}

bool CWebSocket::CreateSocket() {
  if (socket_ != INVALID_SOCKET) return true;
  if (!window_) return false;
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  if (WSAAsyncSelect(socket_, window_, kSocketNotifyMessage,
                     FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE) != 0) {
    CloseSocket();
    return false;
  }
  return true;
}

void CWebSocket::SetSecurity(const LinkSecurity& security) {
  security_ = security;
  // A CA file that cannot be read trusts nothing: every check then fails as "not trusted".
  certificateCheck_.TrustOnly(security_.caFile);
  request_ = BuildHandshakeRequest();
}

std::wstring CWebSocket::ServerName() const {
  return text::ToWide(security_.serverName.empty() ? url_.host : security_.serverName);
}

bool CWebSocket::Connect(std::string_view url) {
  if (!CreateSocket()) {
    state_.connectionState = -1;
    return false;
  }
  SetUrl(url);
  return ConnectToServer();
}

bool CWebSocket::SetUrl(std::string_view url) {
  UrlParts parts;
  const bool split = SplitUrl(url, parts);
  if (!split) owner_.ShowError(kBadUrlText);
  url_ = parts;
  request_ = BuildHandshakeRequest();
  lastMessage_.clear();
  reception_.Reset();
  return split;
}

bool CWebSocket::ConnectToServer() {
  if (socket_ == INVALID_SOCKET || url_.host.empty()) {
    state_.connectionState = -1;
    return false;
  }
  reception_.Reset();
  pending_.clear();
  tls_.Reset();
  certificateAccepted_ = false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url_.port);
  if (getaddrinfo(url_.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    state_.connectionState = -1;
    return false;
  }
  const int rc = ::connect(socket_, found->ai_addr, static_cast<int>(found->ai_addrlen));
  const int error = rc == 0 ? 0 : WSAGetLastError();
  freeaddrinfo(found);
  if (rc != 0 && error != WSAEWOULDBLOCK) {
    state_.connectionState = -1;
    return false;
  }
  return true;
}

void CWebSocket::OnConnect(int error) {
  if (error != 0) {
    // Nothing shown, nothing retried: the reconnect tick tries again, with a fresh socket.
    state_.connectionState = -1;
    CloseSocket();
    return;
  }
  state_.connectionState = 1;
  if (!secure()) {
    SendStreamBytes(Bytes(request_.begin(), request_.end()));
    return;
  }
  std::string hello;
  if (!tls_.Start(ServerName(), hello)) {
    FailedConnect();
    return;
  }
  QueueRaw(hello);
}

void CWebSocket::FailedConnect() {
  // As a connect that failed: nothing more shown here, the reconnect tick tries again.
  state_.connectionState = -1;
  CloseSocket();
}

void CWebSocket::OnSocketBytes(std::string_view bytes) {
  if (secure()) {
    OnTlsBytes(bytes);
  } else {
    reception_.OnRead(bytes);
  }
}

void CWebSocket::OnTlsBytes(std::string_view bytes) {
  std::string plain, out;
  const CTlsChannel::Result result = tls_.OnReceived(bytes, plain, out);
  if (!out.empty() && !QueueRaw(out)) return;
  if (result == CTlsChannel::Result::kFailed) {
    // A handshake that fails is a failed connect; a broken record on a running link is a loss.
    if (certificateAccepted_) {
      ClosedByServer();
    } else {
      FailedConnect();
    }
    return;
  }
  if (result == CTlsChannel::Result::kEstablished && !certificateAccepted_) {
    PCCERT_CONTEXT certificate = tls_.RemoteCertificate();
    const CertificateVerdict verdict = certificateCheck_.Check(certificate, ServerName());
    if (certificate) CertFreeCertificateContext(certificate);
    if (verdict != CertificateVerdict::kTrusted) {
      // Closed without a word: the server gets neither the upgrade request nor the token.
      tls_.Reset();
      FailedConnect();
      owner_.ShowStatus(CertificateVerdictText(verdict));
      return;
    }
    certificateAccepted_ = true;
    SendStreamBytes(Bytes(request_.begin(), request_.end()));
  }
  if (!plain.empty()) reception_.OnRead(plain);
  if (result == CTlsChannel::Result::kClosed && socket_ != INVALID_SOCKET) ClosedByServer();
}

void CWebSocket::OnReceive(int /*error*/) {
  if (socket_ == INVALID_SOCKET) return;
  char buffer[kGatewayReadBytes];
  const int size = program_ == Program::kGateway ? kGatewayReadBytes : kReceiverReadBytes;
  const int got = ::recv(socket_, buffer, size, 0);
  if (got == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return;
    owner_.ShowError("Error occurred");
    owner_.ServerClosed();
    CloseSocket();
    return;
  }
  // A read of no bytes is the peer's orderly close; FD_CLOSE reports it.
  if (got == 0) return;
  OnSocketBytes(std::string_view(buffer, static_cast<std::size_t>(got)));
}

void CWebSocket::OnClose(int /*error*/) {
  // What the data centre sent before it closed still counts: read it out first.
  char buffer[kGatewayReadBytes];
  while (socket_ != INVALID_SOCKET) {
    const int got = ::recv(socket_, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    OnSocketBytes(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  if (socket_ == INVALID_SOCKET) return;  // a close frame in the last bytes has been handled
  ClosedByServer();
}

void CWebSocket::ClosedByServer() {
  state_.supervisionActive = false;
  state_.loggedIn = false;
  state_.keepAliveCountdown = kKeepAliveStart;
  owner_.ServerClosed();
  CloseSocket();
}

int CWebSocket::SendBytes(const Bytes& bytes) {
  if (bytes.empty()) return 0;
  if (socket_ == INVALID_SOCKET) return SOCKET_ERROR;
  // Until the upgrade reply came the data centre reads the stream as the request: a frame sent
  // then (an upload tick while a reconnect is under way) would make it refuse the connection.
  // The frame is dropped, as on no link at all; the next tick sends fresh values.
  if (!state_.handshakeDone) return 0;
  return SendStreamBytes(bytes);
}

int CWebSocket::SendStreamBytes(const Bytes& bytes) {
  if (bytes.empty()) return 0;
  if (socket_ == INVALID_SOCKET) return SOCKET_ERROR;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!secure()) return QueueRaw(view) ? static_cast<int>(bytes.size()) : SOCKET_ERROR;
  // Nothing of ours before the server's certificate passed: the bytes are not taken.
  if (!certificateAccepted_ || !tls_.established()) return 0;
  std::string records;
  if (!tls_.Encrypt(view, records)) return SOCKET_ERROR;
  return QueueRaw(records) ? static_cast<int>(bytes.size()) : SOCKET_ERROR;
}

bool CWebSocket::QueueRaw(std::string_view bytes) {
  if (socket_ == INVALID_SOCKET) return false;
  // Whole frames (records) only: refusing one keeps the stream intact, cutting one would not.
  if (pending_.size() + bytes.size() > kMaxPendingBytes) return false;
  pending_.append(bytes);
  return FlushPending();
}

bool CWebSocket::FlushPending() {
  // Sends until everything is out or Winsock says it would block: only that failure makes it post
  // FD_WRITE when there is room again, so a partial send is followed by another try at once.
  while (!pending_.empty() && socket_ != INVALID_SOCKET) {
    const int chunk = static_cast<int>(std::min<std::size_t>(pending_.size(), 1 << 20));
    const int sent = ::send(socket_, pending_.data(), chunk, 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) return true;
      pending_.clear();  // the connection is broken; FD_CLOSE or the next read reports it
      return false;
    }
    pending_.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

void CWebSocket::CloseSocket() {
  if (socket_ != INVALID_SOCKET && certificateAccepted_) {
    // The TLS close_notify, once and without waiting: the socket closes right after.
    std::string alert;
    tls_.Shutdown(alert);
    if (!alert.empty()) ::send(socket_, alert.data(), static_cast<int>(alert.size()), 0);
  }
  tls_.Reset();
  certificateAccepted_ = false;
  if (socket_ != INVALID_SOCKET) {
    WSAAsyncSelect(socket_, window_, 0, 0);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  pending_.clear();
  reception_.Reset();
}

void CWebSocket::CloseLink() {
  state_.MarkClosed();
  CloseSocket();
}

void CWebSocket::OnHandshakeDone() {
  // A secure data centre answers a missing or unknown token with 401 and closes: no login then.
  if (secure() && reception_.handshakeReply().starts_with("HTTP/1.1 401")) {
    owner_.ShowStatus(kAccessRefusedText);
    ClosedByServer();
    return;
  }
  owner_.SendLogin();
}

void CWebSocket::OnMessage(const std::string& message, bool compressed) {
  lastMessage_ = message;
  owner_.HandleMessage(message, compressed);
}

void CWebSocket::SendFrame(const Bytes& frame) { SendBytes(frame); }

void CWebSocket::OnServerClose() { ClosedByServer(); }

void CWebSocket::OnLinkFault(const std::string& statusText) {
  owner_.ShowStatus(statusText);
  ClosedByServer();
}

}  // namespace cloudlink
