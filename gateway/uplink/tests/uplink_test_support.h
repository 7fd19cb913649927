// What the uplink's tests share: a program directory of their own, a recording stand-in for the
// program around the uplink, a receiver at the data centre, and the data centre's control port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloudlink/core/message_handling.h"
#include "cloudlink/tests/temp_dir.h"
#include "cloudlink/web_socket.h"
#include "gateway/opcclient/document.h"
#include "gateway/uplink/uplink_host.h"

namespace uplink::testing {

// FERROW_DATACENTRE_PORT / FERROW_DATACENTRE_CONTROL_PORT of the ctest fixture "datacentre".
std::uint16_t DataCentrePort();
std::uint16_t DataCentreControlPort();
// A factory code unique to this process and `tag`, so cases never meet each other's peers.
std::string UniqueCode(const char* tag);
// One command line to the data centre's control port; its answer.
std::string ControlCommand(const std::string& line, std::uint16_t controlPort = DataCentreControlPort());

// A data centre of the test's own on free loopback ports, started and stopped by the fixture's
// script (a native program: run through /bin/sh, which Wine starts as a Unix process).
class PrivateDataCentre {
 public:
  PrivateDataCentre();
  ~PrivateDataCentre() { Stop(); }
  // Both return when the fixture's script is done: the data centre listens (Start), or it has ended
  // and its port refuses connections (Stop).
  bool Start();
  bool Stop();
  std::uint16_t port() const { return port_; }
  std::uint16_t controlPort() const { return controlPort_; }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/test"; }

 private:
  std::string StateDirectory() const;
  bool PidFileExists() const;

  std::uint16_t port_ = 0;
  std::uint16_t controlPort_ = 0;
  bool running_ = false;
};

// The program's folder: a fresh one under the temporary folder (with a Chinese name), ending with
// a backslash; removed with its files.
class ProgramDirectory {
 public:
  ProgramDirectory();
  const std::wstring& path() const { return path_; }
  std::wstring File(const wchar_t* name) const { return path_ + name; }
  // ferrow.ini's "DataCentre" section pointed at the test's data centre.
  void PointSettingsAtDataCentre(bool autoLogin = false, std::uint16_t port = DataCentrePort()) const;

 private:
  cloudlink::testing::TempDir folder_;
  std::wstring path_;
};

// The program around the uplink, recorded. Reconnect requests are answered as the group tree
// answers hint 2239 (the document reconnects the server), projects are opened by the document.
class RecordingUplinkHost : public IUplinkHost {
 public:
  explicit RecordingUplinkHost(opcclient::CKDocument& document) : document_(document) {}

  bool ConfigurationMode() const override { return configurationMode; }
  bool Quitting() const override { return quitting; }
  int UplinkState() const override { return uplinkState; }
  void SetUplinkState(int state) override { uplinkState = state; }
  void ShowStatus(const std::string& text, bool logged) override;
  void ShowLoginButton(bool loggedIn) override { buttonFaces.push_back(loggedIn); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RequestReconnect(opcclient::CKServer* server) override;
  void OpenProject(const std::wstring& path) override;
  std::optional<Credentials> ShowLoginDialog(const Credentials& start) override;

  bool configurationMode = false;
  bool quitting = false;
  int uplinkState = 0;
  std::vector<std::string> statuses;    // pane 1
  std::vector<std::string> loggedTexts;  // pane 1 and the event log
  std::vector<std::string> messages;
  std::vector<bool> buttonFaces;         // true green, false grey
  std::vector<std::string> reconnected;  // progIds of hint 2239
  std::vector<std::wstring> openedProjects;
  std::vector<Credentials> dialogStarts;
  // Runs where the program dispatches window messages (reconnecting, opening a project): a timer
  // tick can arrive there.
  std::function<void()> whileDispatching;
  // The dialog; when unset it is cancelled.
  std::function<std::optional<Credentials>(const Credentials&)> dialog;

 private:
  opcclient::CKDocument& document_;
};

// A receiver logged in at the data centre under a factory code, recording the data messages.
class Receiver : public cloudlink::IWebSocketOwner, public cloudlink::IMessageReactions {
 public:
  explicit Receiver(std::string code);
  bool Connect();
  bool loggedIn() const { return socket.state().loggedIn; }

  void SendLogin() override;
  void ServerClosed() override { socket.CloseLink(); }
  void HandleMessage(const std::string& message, bool compressed) override { handling.Handle(message, compressed); }
  void ShowStatus(const std::string&) override {}
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowLoggedIn() override {}
  void ApplyWriteCommand(const std::string&) override {}
  void ApplyValueMessage(const std::string& body, const std::string& ident) override {
    bodies.push_back(body);
    idents.push_back(ident);
  }

  cloudlink::CWebSocket socket;
  cloudlink::CMessageHandling handling;
  std::vector<std::string> bodies, idents, errors;

 private:
  std::string code_;
};

}  // namespace uplink::testing
