/*
 * Connects the login file, the socket and the host. A login fills credentials_ and then connects,
 * because SendLogin reads them when the socket calls back. Received text passes through handling_,
 * which calls back into this object, and values end at the host. The ticks decide from the
 * LinkState that the socket and handling_ share.
 */
#include "receiver/downlink/downlink.h"

#include <utility>

#include "cloudlink/core/data_message.h"

namespace downlink {

// Member order matters: settings_ is read through loginFile_, since the parameter has been moved
// from by then, and handling_ takes the state of the socket built before it.
CDownlink::CDownlink(IDownlinkHost& host, std::wstring loginFile)
    : host_(host),
      loginFile_(std::move(loginFile)),
      settings_(ReadDataCentreSettings(loginFile_)),
      socket_(cloudlink::Program::kReceiver, *this),
      handling_(cloudlink::Program::kReceiver, socket_.state(), *this) {}

LoginOutcome CDownlink::LoginCommand(ILoginDialog& dialog) {
  if (socket_.state().loggedIn) {
    host_.ShowMessage(kAlreadyLoggedInText);
    return LoginOutcome::kAlreadyLoggedIn;
  }
  // A file may exist with only the data centre's section, so the credentials are checked
  // separately and the defaults added.
  if (!LoginFileExists(loginFile_) || !HasCredentials(loginFile_)) CreateDefaultLoginFile(loginFile_);
  LoginCredentials values = ReadCredentials(loginFile_);
  if (!dialog.Confirm(values)) {
    host_.ShowStatus(kLoginCancelledText);
    return LoginOutcome::kCancelled;
  }
  credentials_ = values;
  WriteCredentials(loginFile_, credentials_);
  // With a handshake already done, only the credentials are stored; no second connection is
  // opened.
  if (!socket_.state().handshakeDone) {
    Connect();
    socket_.state().reconnectWanted = true;
  }
  return LoginOutcome::kConfirmed;
}

bool CDownlink::AutoLoginAtStart() {
  if (!settings_.autoLogin) return false;
  if (!LoginFileExists(loginFile_) || !HasCredentials(loginFile_)) CreateDefaultLoginFile(loginFile_);
  credentials_ = ReadCredentials(loginFile_);
  socket_.state().reconnectWanted = true;
  Connect();
  return true;
}

void CDownlink::Connect() {
  socket_.SetSecurity(settings_.link.security);
  // Each attempt asks for the next address, so a list of hosts is worked through over successive
  // reconnect ticks.
  socket_.Connect(addresses_.Next(DataCentreUrls(settings_)));
}

void CDownlink::AutoConnect() {
  if (cloudlink::ReconnectDue(socket_.state())) Connect();
}

void CDownlink::HeartbeatTick() {
  const auto reply = cloudlink::HeartbeatStep(socket_.state());
  if (!reply || socket_.SendText(*reply) != SOCKET_ERROR || !socket_.HasSocket()) return;
  // The connection broke under the reply. The socket may never report that close (a failed send
  // can take it), so the link is given up here, as a failed read would.
  ServerClosed();
}

void CDownlink::SupervisionTick() {
  if (!cloudlink::SupervisionStep(socket_.state())) return;
  // The link is closed before the host is told, so a host that asks for the state sees it already
  // closed.
  socket_.CloseLink();
  host_.LinkLost();
}

void CDownlink::ServerClosed() {
  socket_.CloseLink();
  host_.LinkLost();
}

LinkFace CDownlink::Face() const {
  const cloudlink::LinkState& state = socket_.state();
  if (!state.handshakeDone) return LinkFace::kNoHandshake;
  return state.loggedIn ? LinkFace::kLoggedIn : LinkFace::kHandshakeOnly;
}

void CDownlink::SendLogin() {
  socket_.SendText(cloudlink::BuildReceiverLogin(credentials_.centreCode, credentials_.userName));
}

void CDownlink::HandleMessage(const std::string& message, bool compressed) { handling_.Handle(message, compressed); }

void CDownlink::ShowStatus(const std::string& text) { host_.ShowStatus(text); }

void CDownlink::ShowError(const std::string& text) { host_.ShowMessageLater(text); }

void CDownlink::ApplyValueMessage(const std::string& body, const std::string& senderIdent) {
  host_.ApplyValueMessage(body, senderIdent);
}

}  // namespace downlink
