#include "gateway/uplink/uplink.h"

#include <vector>

#include "cloudlink/core/data_message.h"
#include "cloudlink/core/link_state.h"
#include "cloudlink/core/write_command.h"
#include "cloudlink/hash_table_file.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"

namespace uplink {

std::wstring ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // a long path: try again with more room
  }
  return path.substr(0, path.rfind(L'\\') + 1);
}

CUplink::CUplink(opcclient::CKDocument& document, IUplinkHost& host, std::wstring programDirectory)
    : document_(document),
      host_(host),
      programDirectory_(std::move(programDirectory)),
      settings_(programDirectory_),
      project_(document),
      socket_(cloudlink::Program::kGateway, *this),
      handling_(cloudlink::Program::kGateway, socket_.state(), *this) {
  // At start: a token written in clear does not stay in the file.
  settings_.ReadSecureLink();
}

CUplink::~CUplink() = default;

void CUplink::OnViewTimer(unsigned id) {
  if (host_.Quitting() || host_.ConfigurationMode() || loading_) return;
  if (!projectLoaded_) {
    if (id == kSupervisionTimer) OpenStartupProject();
    return;
  }
  switch (id) {
    // While a job of the document runs (this thread dispatches messages meanwhile), its worker thread
    // changes the lists and the servers' interfaces: supervision and upload wait for the next tick.
    case kSupervisionTimer:
      if (!document_.IsBusy()) SuperviseServers();
      break;
    case kUploadTimer:
      if (host_.UplinkState() > 0 && !document_.IsBusy()) UploadValues();
      break;
    case kKeepAliveTimer:
      SupervisionStep();
      break;
    case kHeartbeatTimer:
      HeartbeatStep();
      break;
    default:
      break;
  }
}

void CUplink::OpenStartupProject() {
  projectLoaded_ = true;
  loading_ = true;
  host_.OpenProject(programDirectory_ + kStartupProjectFile);
  loading_ = false;
  // With AutoLogin the gateway logs in by itself with the stored credentials, as if the user had
  // confirmed them in the dialog.
  if (!settings_.AutoLogin() || !settings_.Exists()) return;
  const Credentials stored = settings_.ReadCredentials();
  if (stored.factoryCode.empty() || stored.userName.empty()) return;
  if (socket_.state().loggedIn) return;
  LogInWith(stored);
}

void CUplink::SuperviseServers() {
  // A reconnect dispatches window messages; a tick arriving meanwhile must not walk the list too.
  if (supervising_) return;
  supervising_ = true;
  std::vector<DWORD> handles;
  for (const opcclient::CKServer* server = document_.FirstServer(); server; server = server->next) {
    handles.push_back(server->Handle());
  }
  int alive = 0;
  int counted = 0;
  for (DWORD handle : handles) {
    // Servers may be deleted while a reconnect dispatches messages: look each one up by handle.
    opcclient::CKServer* server = opcclient::CKServer::FromHandle(handle);
    if (!server) continue;
    ++counted;
    if (!server->connected || !server->IsAlive()) {
      host_.RequestReconnect(server);
      server = opcclient::CKServer::FromHandle(handle);
      if (!server) continue;
    }
    if (server->connected && server->IsAlive()) ++alive;
  }
  host_.SetUplinkState(alive == 0 ? 0 : alive == counted ? 2 : 1);
  supervising_ = false;
}

void CUplink::UploadValues() {
  const std::string body = cloudlink::BuildDataBody(project_);
  const std::optional<std::string> message = cloudlink::BuildDataMessage(senderIdent_, body);
  if (!message) {
    host_.ShowStatus(kCompressFailedText, true);
    return;
  }
  const int sent = socket_.SendBytes(socket_.BuildTextFrame(*message));
  // Without a link the send fails unnoticed; on a live link a refused frame is reported.
  if (sent == SOCKET_ERROR && socket_.HasSocket() && socket_.state().connectionState == 1) {
    host_.ShowStatus(kSendFailedText, true);
  }
}

void CUplink::SupervisionStep() {
  if (!cloudlink::SupervisionStep(socket_.state(), host_.UplinkState() > 0)) return;
  socket_.CloseLink();
  host_.ShowLoginButton(false);
}

void CUplink::HeartbeatStep() {
  const std::optional<std::string> reply = cloudlink::HeartbeatStep(socket_.state(), host_.UplinkState() > 0);
  if (reply) socket_.SendText(*reply);
}

void CUplink::AutoConnect() {
  if (cloudlink::ReconnectDue(socket_.state())) Connect();
}

void CUplink::Login() {
  if (socket_.state().loggedIn) {
    host_.ShowMessage(kAlreadyLoggedInText);
    return;
  }
  settings_.CreateIfMissing();
  const std::optional<Credentials> confirmed = host_.ShowLoginDialog(settings_.ReadCredentials());
  if (!confirmed) {
    host_.ShowStatus(kLoginCancelledText, false);
    return;
  }
  LogInWith(*confirmed);
}

void CUplink::LogInWith(const Credentials& credentials) {
  credentials_ = credentials;
  settings_.WriteCredentials(credentials_);
  // With the handshake done the new credentials go out with the next login, after a reconnection.
  if (!socket_.state().handshakeDone) Connect();
  socket_.state().reconnectWanted = true;
}

void CUplink::Connect() {
  const cloudlink::SecureLinkSettings link = settings_.ReadSecureLink();
  socket_.SetSecurity(link.security);
  socket_.Connect(addresses_.Next(settings_.DataCentreUrls(link.secure)));
}

bool CUplink::ExportHashTable() {
  const std::string path = text::ToNarrow(programDirectory_) + cloudlink::kGatewayHashTableFile;
  if (!cloudlink::ExportHashTable(path, project_)) {
    host_.ShowMessage(kExportFailedText);
    return false;
  }
  host_.ShowMessage(cloudlink::kExportDoneText);
  return true;
}

void CUplink::SendLogin() {
  senderIdent_ = cloudlink::BuildSenderIdent(credentials_.factoryCode, credentials_.userName);
  socket_.SendText(cloudlink::BuildGatewayLogin(credentials_.factoryCode, credentials_.userName));
}

void CUplink::ServerClosed() {
  host_.ShowLoginButton(false);
  socket_.CloseLink();
}

void CUplink::ApplyWriteCommand(const std::string& body) {
  const cloudlink::WriteCommand command = cloudlink::ParseWriteCommand(body);
  std::vector<DWORD> handles;
  for (const opcclient::CKServer* server = document_.FirstServer(); server; server = server->next) {
    if (server->progId == command.serverName) handles.push_back(server->Handle());
  }
  for (DWORD handle : handles) {
    for (const cloudlink::WriteRecord& record : command.records) {
      opcclient::CKServer* server = opcclient::CKServer::FromHandle(handle);
      if (!server) break;
      opcclient::CKItem* item = CKProjectView::FindNumberedItem(*server, record.itemNumber);
      // WriteRemoteValue converts the text to the item's GetEffectiveType.
      if (item) item->group->WriteRemoteValue(item, record.valueText);
    }
  }
}

void CUplink::HandleMessage(const std::string& message, bool compressed) { handling_.Handle(message, compressed); }

void CUplink::ShowStatus(const std::string& text) { host_.ShowStatus(text, true); }

void CUplink::ShowError(const std::string& text) { host_.ShowMessage(text); }

void CUplink::ShowLoggedIn() { host_.ShowLoginButton(true); }

void CUplink::ApplyValueMessage(const std::string& /*body*/, const std::string& /*senderIdent*/) {
  // Data messages are the receiver's; the data centre never sends them to a gateway.
}

}  // namespace uplink
