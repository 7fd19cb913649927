// CTlsChannel: the client end of a TLS session through Schannel (SSPI), as a byte transform that
// owns no socket: the caller hands it what arrived and sends what it gives back. CWebSocket puts it
// between its Winsock socket and the WebSocket framing, so the frames travel unchanged inside the
// encrypted stream. Schannel's own certificate check is switched off (it accepts anything under
// Wine); the caller checks RemoteCertificate() with CServerCertificate before it sends a byte of
// its own.
//
// Threads: used by one thread at a time (the socket's user-interface thread).
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>

#include <string>
#include <string_view>

namespace cloudlink {

class CTlsChannel {
 public:
  enum class Result {
    kContinue,    // the handshake wants more bytes from the server
    kEstablished, // the handshake is done (again, after a renegotiation): application data flows
    kClosed,      // the server ended the session (close_notify)
    kFailed,      // handshake or record failure: the connection is unusable
  };

  CTlsChannel() = default;
  ~CTlsChannel();
  CTlsChannel(const CTlsChannel&) = delete;
  CTlsChannel& operator=(const CTlsChannel&) = delete;

  // Starts a session with `serverName` (the name Schannel puts in the server-name extension) and
  // appends the first handshake bytes to `out`. False when Schannel refused to start.
  bool Start(const std::wstring& serverName, std::string& out);
  // Bytes from the server. Handshake tokens to send go to `out`, decrypted application data to
  // `plain`. Bytes that do not make a whole record yet are kept for the next call.
  Result OnReceived(std::string_view bytes, std::string& plain, std::string& out);
  // Appends the records carrying `plain` to `out`. False when not established or on failure.
  bool Encrypt(std::string_view plain, std::string& out);
  // Appends the close_notify alert to `out` when a session is established; then forgets it.
  void Shutdown(std::string& out);
  // Forgets the session without a word to the server.
  void Reset();

  bool established() const { return established_; }
  // The certificate the server presented (owned by the caller: CertFreeCertificateContext), or
  // null before the handshake is done.
  PCCERT_CONTEXT RemoteCertificate() const;
  // The negotiated protocol (SP_PROT_* bits), 0 before the handshake is done.
  DWORD Protocol() const;
  // The SECURITY_STATUS of the last failure, for the log.
  SECURITY_STATUS lastStatus() const { return lastStatus_; }

 private:
  Result Handshake(std::string& out);
  Result Decrypt(std::string& plain, std::string& out);
  void FreeContext();

  CredHandle credentials_{};
  bool haveCredentials_ = false;
  CtxtHandle context_{};
  bool haveContext_ = false;
  bool established_ = false;
  std::wstring serverName_;
  SecPkgContext_StreamSizes sizes_{};
  std::string received_;  // bytes from the server not yet consumed
  SECURITY_STATUS lastStatus_ = 0;
};

}  // namespace cloudlink
