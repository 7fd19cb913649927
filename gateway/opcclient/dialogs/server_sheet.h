// The server property sheet (caption "Server Properties"): for a new connection the page
// "General" with the registered OPC servers of this or a remote machine; for an existing one the
// pages "Status" and "Interfaces".
//
// Threads: the user-interface thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "gateway/opcclient/dialogs/dialog_support.h"

namespace opcclient {
class CKDocument;
class CKServer;
}  // namespace opcclient

namespace opcclient::dialogs {

// The server tree lists at most this many servers.
inline constexpr size_t kMaxListedServers = 50;

// The ProgIDs of the OPC DA 2.0 servers that the OPC server list of `machine` (empty: this
// machine) knows, at most `limit`. Empty when there is no server list or it refuses.
std::vector<std::string> ListOpcServers(const std::string& machine, size_t limit);

// Dialog 175 "Connect remote computer": the check box enables the machine name.
class CKRemoteComputerDialog : public ModalDialog {
 public:
  CKRemoteComputerDialog();
  std::string machine;  // after OK: the name, empty when the check box was off

 protected:
  void OnInitDialog() override;
  bool OnCommand(WORD id, WORD code) override;
  bool OnOk() override;
};

// Page "General" (130) of a new server.
class CKServerGeneralPage : public app::PropertyPage {
 public:
  // `machine`: from the remote-computer dialog; `listServers` false leaves the tree without list.
  CKServerGeneralPage(std::string machine, bool listServers);
  void OnInitDialog() override;
  bool OnApply() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  std::string progId;   // after OK
  std::string machine;  // after OK

 private:
  bool listServers_;
};

// The text of the "Status" page for `server`, lines from the string table.
std::string ServerStatusText(const CKServer& server);

// Page "Status" (131) of an existing server.
class CKServerStatusPage : public app::PropertyPage {
 public:
  explicit CKServerStatusPage(const CKServer& server);
  void OnInitDialog() override;

 private:
  const CKServer& server_;
};

std::vector<InterfaceRow> ServerInterfaceRows(const CKServer& server);

// The whole new-server path: the remote-computer dialog, then the sheet; on OK the document adds
// and connects the server. The new record, or null when cancelled.
CKServer* RunNewServerSheet(HWND owner, CKDocument& document);
// The sheet of an existing server; it changes nothing.
void RunServerPropertiesSheet(HWND owner, CKServer& server);

}  // namespace opcclient::dialogs
