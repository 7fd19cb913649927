// CDownlink: the receiver's side of the link to the data centre. It logs in on the user's command
// (or at start when "AutoLogin" is set), rebuilds the link after every loss from the reconnect
// tick, answers keep-alive probes and drops a silent link, and hands every data message to the
// host (the tag store). A lost link, however it was noticed, makes the host mark every group
// offline. It sends nothing but its login message and heartbeat replies.
//
// Threads: the user-interface thread only (the socket's notifications arrive there as window
// messages; the ticks are that thread's timers).
#pragma once

#include <string>

#include "cloudlink/core/link_state.h"
#include "cloudlink/core/message_handling.h"
#include "cloudlink/data_centre_addresses.h"
#include "cloudlink/web_socket.h"
#include "receiver/downlink/login_settings.h"

namespace downlink {

inline constexpr char kAlreadyLoggedInText[] = "已经登录，无需重复登录";
inline constexpr char kLoginCancelledText[] = "登录失败:不能建立连接";

// What the downlink asks of the program.
class IDownlinkHost {
 public:
  virtual ~IDownlinkHost() = default;
  // Pane 1 of the status bar.
  virtual void ShowStatus(const std::string& text) = 0;
  // A message box.
  virtual void ShowMessage(const std::string& text) = 0;
  // A message box shown once the current event is handled: the socket reports a failed read
  // before it runs the connection-closed handling, which must not wait for the user.
  virtual void ShowMessageLater(const std::string& text) = 0;
  // A data message's body, decompressed, with its sender ident.
  virtual void ApplyValueMessage(const std::string& body, const std::string& senderIdent) = 0;
  // The link is gone: every group's values are no longer current.
  virtual void LinkLost() = 0;
};

// The login dialog: shows `values` as start values; true with the fields as typed on OK.
class ILoginDialog {
 public:
  virtual ~ILoginDialog() = default;
  virtual bool Confirm(LoginCredentials& values) = 0;
};

enum class LoginOutcome { kAlreadyLoggedIn, kCancelled, kConfirmed };

// The face the login button and the tray icon show.
enum class LinkFace { kNoHandshake, kHandshakeOnly, kLoggedIn };

class CDownlink : private cloudlink::IWebSocketOwner, private cloudlink::IMessageReactions {
 public:
  // `loginFile`: the full path of "license.ini". Reads the data centre's settings from it now.
  CDownlink(IDownlinkHost& host, std::wstring loginFile);
  CDownlink(const CDownlink&) = delete;
  CDownlink& operator=(const CDownlink&) = delete;

  // Command 110.
  LoginOutcome LoginCommand(ILoginDialog& dialog);
  // "AutoLogin" = 1: connect with the stored credentials and keep the link up from now on.
  // False when the setting is off.
  bool AutoLoginAtStart();
  // The reconnect tick.
  void AutoConnect();
  // The 500 ms heartbeat tick and the 35 s supervision tick.
  void HeartbeatTick();
  void SupervisionTick();
  // The connection-closed handling (also the complete exit's).
  void ServerClosed() override;

  LinkFace Face() const;
  const cloudlink::LinkState& state() const { return socket_.state(); }
  const LoginCredentials& credentials() const { return credentials_; }
  const DataCentreSettings& settings() const { return settings_; }
  const std::wstring& loginFile() const { return loginFile_; }
  cloudlink::CWebSocket& socket() { return socket_; }

 private:
  void Connect();

  // cloudlink::IWebSocketOwner
  void SendLogin() override;
  void HandleMessage(const std::string& message, bool compressed) override;
  void ShowStatus(const std::string& text) override;
  void ShowError(const std::string& text) override;
  // cloudlink::IMessageReactions
  void ShowLoggedIn() override {}  // the display tick shows it
  void ApplyWriteCommand(const std::string&) override {}  // the gateway's
  void ApplyValueMessage(const std::string& body, const std::string& senderIdent) override;

  IDownlinkHost& host_;
  const std::wstring loginFile_;
  DataCentreSettings settings_;
  LoginCredentials credentials_;  // of the last confirmed login
  cloudlink::CDataCentreAddresses addresses_;
  cloudlink::CWebSocket socket_;
  cloudlink::CMessageHandling handling_;
};

}  // namespace downlink
