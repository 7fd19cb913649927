// IUplinkHost: what the uplink needs of the program around it. The shell implements it over its
// document, main window and views; the tests implement it over recording stand-ins. Every text is
// UTF-8. Called on the user-interface thread only.
#pragma once

#include <optional>
#include <string>

namespace opcclient {
class CKServer;
}

namespace uplink {

// A factory code and a user name, as the login dialog confirms them.
struct Credentials {
  std::string factoryCode;
  std::string userName;
};

class IUplinkHost {
 public:
  virtual ~IUplinkHost() = default;

  // The main window's project-editing mode: all timer work of the uplink pauses while it is on.
  virtual bool ConfigurationMode() const = 0;
  // Set by the complete exit and never cleared: the uplink stops for good.
  virtual bool Quitting() const = 0;
  // The uplink state store the link display reads: 0 none, 1 some, 2 all connections alive.
  virtual int UplinkState() const = 0;
  virtual void SetUplinkState(int state) = 0;

  // Pane 1 of the status bar. `logged`: also an information entry of the event log (the texts of
  // the message handling and of the uplink's own faults).
  virtual void ShowStatus(const std::string& text, bool logged) = 0;
  // The login button's face: green once logged in, grey when the link is gone.
  virtual void ShowLoginButton(bool loggedIn) = 0;
  // A modal message box with the program's caption and an OK button.
  virtual void ShowMessage(const std::string& text) = 0;

  // Sends the document's views the update hint 2239 for `server` (the group tree reconnects it).
  // May dispatch window messages while the connection work runs.
  virtual void RequestReconnect(opcclient::CKServer* server) = 0;
  // Opens `path` as the document's project; dispatches window messages while its servers connect.
  virtual void OpenProject(const std::wstring& path) = 0;
  // The login dialog, modal, with the start values; the confirmed pair, or nothing when cancelled.
  virtual std::optional<Credentials> ShowLoginDialog(const Credentials& start) = 0;
};

}  // namespace uplink
