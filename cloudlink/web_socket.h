// CWebSocket: the client end of the link to the data centre, one per program (a member of its
// document). A Winsock stream socket whose notifications (connected, readable, writable, closed)
// arrive as window messages on the thread that created the object, the user-interface thread;
// every member is used on that thread only.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <string_view>

#include "cloudlink/core/frame_encoder.h"
#include "cloudlink/core/handshake.h"
#include "cloudlink/core/link_state.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/core/reception.h"
#include "cloudlink/core/zlib_codec.h"
#include "cloudlink/server_certificate.h"
#include "cloudlink/tls_channel.h"

namespace cloudlink {

// The main window's services the socket calls.
class IWebSocketOwner {
 public:
  virtual ~IWebSocketOwner() = default;
  // The handshake is done: send the login message.
  virtual void SendLogin() = 0;
  // The connection-closed handling: flags, login button, and CWebSocket::CloseLink.
  virtual void ServerClosed() = 0;
  // One complete message from the data centre (the program's column of the message handling).
  virtual void HandleMessage(const std::string& message, bool compressed) = 0;
  // A status text for pane 1 (a link fault).
  virtual void ShowStatus(const std::string& text) = 0;
  // A text the programs show in a message box ("Error occurred", a URL that does not split).
  virtual void ShowError(const std::string& text) = 0;
};

// How a "wss" link is secured. A "ws" link uses none of it.
struct LinkSecurity {
  std::wstring caFile;     // full path of the only CA to trust; empty: the Windows root store
  std::string serverName;  // the name the certificate must carry; empty: the URL's host
  std::string token;       // sent as "Authorization: Bearer", over TLS only; never logged or shown
};

// The status text when the data centre refuses the access token of a secure link (HTTP 401).
inline constexpr const char* kAccessRefusedText = "access token refused";

class CWebSocket : private IReceptionEvents {
 public:
  // The window message that carries the socket notifications to the object's own message-only
  // window: the socket in wParam, event and error in lParam, as WSAAsyncSelect posts them.
  static constexpr UINT kSocketNotifyMessage = WM_APP + 0x0373;
  // Bytes taken per read: the gateway reads 10240, the receiver 1024.
  static constexpr int kGatewayReadBytes = 10240;
  static constexpr int kReceiverReadBytes = 1024;
  // Frames that Winsock did not take at once wait here; more than this and new frames are refused
  // whole, so the stream never carries a partial frame.
  static constexpr std::size_t kMaxPendingBytes = 32u * 1024 * 1024;

  CWebSocket(Program program, IWebSocketOwner& owner);
  ~CWebSocket();
  CWebSocket(const CWebSocket&) = delete;
  CWebSocket& operator=(const CWebSocket&) = delete;

  // For the next "wss" connection: the trusted CA, the expected name and the access token.
  void SetSecurity(const LinkSecurity& security);

  // The connect sequence: create the socket when there is none, SetUrl, ConnectToServer.
  bool Connect(std::string_view url);
  // Splits the URL and builds the handshake request; clears the message buffers.
  bool SetUrl(std::string_view url);
  // Starts the asynchronous connect to host and port.
  bool ConnectToServer();
  // The token goes only into the request of a TLS link.
  std::string BuildHandshakeRequest() const {
    return cloudlink::BuildHandshakeRequest(url_, secure() ? security_.token : std::string());
  }
  Bytes BuildTextFrame(std::string_view text) { return cloudlink::BuildTextFrame(text, keys_); }
  // Sends the bytes of whole frames (queued behind earlier bytes Winsock did not take yet).
  // Returns the number of bytes taken, 0 for no bytes or when the upgrade reply has not come yet
  // (the frames are dropped then), SOCKET_ERROR when there is no socket or the send failed.
  int SendBytes(const Bytes& bytes);
  // Frames and sends one message text.
  int SendText(std::string_view text) { return SendBytes(BuildTextFrame(text)); }
  static CompressResult CompressText(std::string_view text, int level) { return cloudlink::CompressText(text, level); }
  static DecompressResult DecompressText(const Bytes& bytes) { return cloudlink::DecompressText(bytes); }

  // Closes the socket and clears handshakeDone, connectionState and loggedIn (the last two steps
  // of the connection-closed handling).
  void CloseLink();

  LinkState& state() { return state_; }
  const LinkState& state() const { return state_; }
  const UrlParts& url() const { return url_; }
  const std::string& lastMessage() const { return lastMessage_; }
  bool HasSocket() const { return socket_ != INVALID_SOCKET; }
  // The URL's scheme is "wss": the link runs inside TLS.
  bool secure() const { return url_.scheme == "wss"; }
  // The TLS session is up and the server's certificate passed the check.
  bool certificateAccepted() const { return certificateAccepted_; }
  // Bytes of sent frames that Winsock has not taken yet.
  std::size_t pendingBytes() const { return pending_.size(); }

 protected:
  virtual void OnConnect(int error);
  virtual void OnReceive(int error);
  virtual void OnClose(int error);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnSocketNotify(SOCKET socket, int event, int error);
  bool CreateSocket();
  // Any bytes of the stream: the upgrade request, or frames once the handshake is done.
  int SendStreamBytes(const Bytes& bytes);
  bool FlushPending();  // false when the connection broke
  bool QueueRaw(std::string_view bytes);  // false when the queue is full or the connection broke
  void OnSocketBytes(std::string_view bytes);
  void OnTlsBytes(std::string_view bytes);
  void FailedConnect();
  std::wstring ServerName() const;
  void CloseSocket();
  void ClosedByServer();

  // IReceptionEvents
  void OnHandshakeDone() override;
  void OnMessage(const std::string& message, bool compressed) override;
  void SendFrame(const Bytes& frame) override;
  void OnServerClose() override;
  void OnLinkFault(const std::string& statusText) override;

  Program program_;
  IWebSocketOwner& owner_;
  bool winsockStarted_ = false;
  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  UrlParts url_;
  std::string request_;
  LinkState state_;
  CMaskingKeySource keys_;
  CReception reception_;
  std::string lastMessage_;
  std::string pending_;  // bytes of whole frames (TLS records on a secure link) that wait for FD_WRITE
  LinkSecurity security_;
  CServerCertificate certificateCheck_;
  CTlsChannel tls_;
  bool certificateAccepted_ = false;  // nothing of ours goes out on a secure link before this
};

}  // namespace cloudlink
