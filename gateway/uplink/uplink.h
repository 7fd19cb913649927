// CUplink: the gateway's side of the cloud link. It opens the start-up project, supervises the OPC
// server connections and computes the uplink state, uploads a data message every two seconds,
// logs in to the data centre, answers and supervises the keep-alive, reconnects, applies write
// commands and exports the tag hash-table file. It has no window of its own: the shell's uplink
// view forwards its timers 2, 4, 5 and 6 to OnViewTimer, the main window its timer 7 to
// AutoConnect and the commands 185 and 32856 to Login and ExportHashTable. It owns the link's
// CWebSocket and is the socket's owner and the message handling's gateway column.
//
// Threads: the user-interface thread, for everything (timers, commands, socket notifications).
#pragma once

#include <string>

#include "cloudlink/core/message_handling.h"
#include "cloudlink/data_centre_addresses.h"
#include "cloudlink/web_socket.h"
#include "gateway/uplink/login_settings.h"
#include "gateway/uplink/project_adapter.h"
#include "gateway/uplink/uplink_host.h"

namespace opcclient {
class CKDocument;
}

namespace uplink {

// The uplink view's timers and their periods, and the main window's reconnect timer.
inline constexpr unsigned kSupervisionTimer = 2;  // 8 s: project load, OPC supervision
inline constexpr unsigned kHeartbeatTimer = 4;    // 0.5 s: heartbeat reply
inline constexpr unsigned kUploadTimer = 5;       // 2 s: data message
inline constexpr unsigned kKeepAliveTimer = 6;    // 35 s: keep-alive countdown
inline constexpr unsigned kReconnectTimer = 7;    // 60 s, main window: AutoConnect
inline constexpr unsigned kSupervisionPeriodMs = 8000;
inline constexpr unsigned kHeartbeatPeriodMs = 500;
inline constexpr unsigned kUploadPeriodMs = 2000;
inline constexpr unsigned kKeepAlivePeriodMs = 35000;
inline constexpr unsigned kReconnectPeriodMs = 60000;

// The document's hint that asks the group tree to reconnect a server connection.
inline constexpr unsigned kReconnectServerHint = 2239;

inline constexpr const wchar_t* kStartupProjectFile = L"OPCtagCfg.upt";
inline constexpr const char* kAlreadyLoggedInText = "已经登录，无需重复登录";
inline constexpr const char* kLoginCancelledText = "登录失败:不能建立连接";
inline constexpr const char* kCompressFailedText = "数据压缩失败，本次数据未上传";
inline constexpr const char* kSendFailedText = "数据发送失败，本次数据未上传";
inline constexpr const char* kExportFailedText = "导出散列信息文件 TavishExHitb.tvh 失败";

// The executable's folder up to and including its last backslash: the program directory.
std::wstring ExecutableDirectory();

class CUplink : private cloudlink::IWebSocketOwner, private cloudlink::IMessageReactions {
 public:
  // `programDirectory`: the executable's folder with its last backslash; the start-up project,
  // "ferrow.ini" and "TavishExHitb.tvh" live there. The document and the host outlive the uplink.
  CUplink(opcclient::CKDocument& document, IUplinkHost& host, std::wstring programDirectory);
  ~CUplink() override;
  CUplink(const CUplink&) = delete;
  CUplink& operator=(const CUplink&) = delete;

  // A tick of the uplink view's timer `id` (2, 4, 5 or 6).
  void OnViewTimer(unsigned id);
  // The main window's timer 7: reconnects when the user logged in once and the link is down.
  void AutoConnect();
  // Command 185.
  void Login();
  // Command 32856: writes "TavishExHitb.tvh" in the program directory. COM must be initialised.
  bool ExportHashTable();

  // The steps of the timer, also callable on their own.
  void SuperviseServers();
  void UploadValues();
  void SupervisionStep();
  void HeartbeatStep();

  // IWebSocketOwner and IMessageReactions (both name these two)
  void ServerClosed() override;
  void ApplyWriteCommand(const std::string& body) override;

  cloudlink::CWebSocket& socket() { return socket_; }
  const cloudlink::CWebSocket& socket() const { return socket_; }
  const cloudlink::CMessageHandling& handling() const { return handling_; }
  const CLoginSettings& settings() const { return settings_; }
  const Credentials& credentials() const { return credentials_; }
  const std::string& senderIdent() const { return senderIdent_; }
  bool projectLoaded() const { return projectLoaded_; }
  const std::wstring& programDirectory() const { return programDirectory_; }

 private:
  // IWebSocketOwner
  void SendLogin() override;
  void HandleMessage(const std::string& message, bool compressed) override;
  void ShowStatus(const std::string& text) override;
  void ShowError(const std::string& text) override;
  // IMessageReactions
  void ShowLoggedIn() override;
  void ApplyValueMessage(const std::string& body, const std::string& senderIdent) override;

  void OpenStartupProject();
  // One connect of the link: the secure settings as the file says now, the next address in turn.
  void Connect();
  // Keeps the credentials, writes them, connects unless the handshake is done, wants reconnects.
  void LogInWith(const Credentials& credentials);

  opcclient::CKDocument& document_;
  IUplinkHost& host_;
  const std::wstring programDirectory_;
  const CLoginSettings settings_;
  const CKProjectView project_;

  bool projectLoaded_ = false;  // the start-up project has been opened
  bool loading_ = false;        // the start-up project is being opened (messages dispatch meanwhile)
  bool supervising_ = false;    // SuperviseServers runs (reconnects dispatch messages meanwhile)
  Credentials credentials_;     // of the last confirmed login
  std::string senderIdent_;     // built by SendLogin

  cloudlink::CDataCentreAddresses addresses_;
  cloudlink::CWebSocket socket_;
  cloudlink::CMessageHandling handling_;
};

}  // namespace uplink
