// A receiver installed in a folder of its own, as on a remote site: Harlin.exe and Drumlin.dll
// copied from the build, its login file and hash-table file written by the test, the program
// started as a child process and driven through its windows.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cloudlink/core/project_view.h"
#include "cloudlink/web_socket.h"
#include "platform/testbed/child_process.h"

namespace harlin::testing {

// Dispatches this thread's window messages (the sender's socket lives on them) until `done`
// holds or `limit` has passed; whether it held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

std::uint16_t PortFromEnvironment(const char* name);

struct SiteSettings {
  bool writeLoginFile = true;
  std::string centreCode = "00000";
  std::string userName = "Tavish";
  int port = 0;  // 0: no "DataCentre" section
  bool autoLogin = false;
  int staleSeconds = 0;
  int reconnectSeconds = 0;
};

class HarlinSite {
 public:
  // A new empty folder; `withDrumlin`: Drumlin.dll beside Harlin.exe. The programs come from
  // `buildFolder`, by default the folder of the running test.
  explicit HarlinSite(const std::string& name, bool withDrumlin = true, const std::wstring& buildFolder = {});
  ~HarlinSite();

  const std::wstring& folder() const { return folder_; }
  std::wstring LoginFile() const { return folder_ + L"\\license.ini"; }
  std::wstring HashTableFile() const { return folder_ + L"\\TavishInHitb.tvh"; }
  std::wstring Exe() const { return folder_ + L"\\Harlin.exe"; }

  void WriteLoginFile(const SiteSettings& settings);
  // The gateway's export of `project`, as the receiver's own file.
  bool WriteHashTable(const cloudlink::IProjectView& project);
  std::string ReadLogin(const wchar_t* key) const;

  bool Start();
  // The running receiver's main window (waits for it).
  HWND MainWindow(DWORD timeoutMs = 20000);
  // The complete exit through the menu; ends it by force when it does not end.
  int StopByCompleteExit();
  testbed::ChildProcess& process() { return process_; }

 private:
  std::wstring folder_;
  testbed::ChildProcess process_;
  HWND window_ = nullptr;
};

// The gateway's side of the link: logs in as a gateway and sends its items as data messages; it
// records what the data centre sends it. Lives on the messages of the thread that made it.
class GatewaySender : public cloudlink::IWebSocketOwner {
 public:
  GatewaySender(std::string code, std::string user) : code_(std::move(code)), user_(std::move(user)) {}
  bool Connect(std::uint16_t port);
  bool LoggedIn() const { return socket_.state().loggedIn; }
  bool Send(const cloudlink::IProjectView& project);
  // Kinds of every message the data centre sent to the gateway.
  std::vector<char> Kinds() const;

  void SendLogin() override;
  void ServerClosed() override { socket_.CloseLink(); }
  void HandleMessage(const std::string& message, bool compressed) override;
  void ShowStatus(const std::string&) override {}
  void ShowError(const std::string&) override {}

 private:
  std::string code_, user_;
  cloudlink::CWebSocket socket_{cloudlink::Program::kGateway, *this};
  std::vector<std::string> received_;
};

// Windows of the receiver's process found by class and text.
HWND FindDialog(const std::wstring& caption, DWORD timeoutMs = 10000);
// The visible dialog (or message box) owned by `owner`; null when none came within the time.
HWND DialogOwnedBy(HWND owner, DWORD timeoutMs = 10000);
// The texts of a dialog's static controls (a message box's text among them).
std::vector<std::string> StaticTexts(HWND dialog);

}  // namespace harlin::testing
