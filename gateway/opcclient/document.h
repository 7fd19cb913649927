// CKDocument (model part): the gateway's project of server connections, the busy flag, and the
// worker-thread jobs that run connection work while the user-interface thread keeps dispatching
// window messages.
//
// Threads: the server list and `currentServer`/`currentGroup` belong to the user-interface thread;
// while a worker job runs (busy flag set) the job owns them and the user-interface thread only
// dispatches messages. The busy flag itself is guarded by the document lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace opcclient {

class CKServer;
class CKGroup;
class CKItem;
class IKDocumentHost;

// Result of opening or saving a project file.
enum class ProjectFileStatus {
  kOk,
  kCannotOpen,   // the file cannot be opened, read or written
  kEndOfFile,    // the file ends before its records do (or a string is damaged)
  kBadSchema,    // a record of another version
  kBusy,         // a worker job is running; nothing was touched
};

class CKDocument {
 public:
  // Items added at once on the user-interface thread; more run as the worker job "Adding Items".
  static constexpr size_t kMaxItemsWithoutWorker = 64;

  explicit CKDocument(IKDocumentHost* host);
  ~CKDocument();
  CKDocument(const CKDocument&) = delete;
  CKDocument& operator=(const CKDocument&) = delete;

  // The main window; null once the document is being destroyed (records deleted then tell nobody).
  IKDocumentHost* Host() const { return host_; }

  // Server list; a server added to the list goes to the front.
  void LinkServerAtFront(CKServer* server);
  void UnlinkServer(CKServer* server);
  std::vector<CKServer*> Servers() const;
  CKServer* FirstServer() const { return firstServer_; }
  DWORD ServerCount() const { return serverCount_; }

  bool IsBusy() const;
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // Runs `job` on a worker thread (in the multithreaded apartment) with the busy flag set and
  // `statusText` in the status bar; the calling user-interface thread dispatches window messages
  // until the job ends, then the status bar says "Ready". False (and nothing run) while another
  // job is running.
  bool RunWorkerJob(std::string_view statusText, const std::function<void()>& job);

  // Worker jobs of the views and the uplink.
  void ConnectServer(CKServer* server);     // "Connecting": Reconnect; repaint the tree
  void DisconnectServer(CKServer* server);  // "Disconnecting": Disconnect; repaint the tree
  void ConnectAllServers();                 // "Loading Project": Reconnect each, last first

  // Project commands of the views.
  // A new server from the property sheet: connects it, puts it at the front.
  CKServer* AddNewServer(std::string_view progId, std::string_view machine);
  void DeleteServer(CKServer* server);
  // A new group from the property sheet, added to the server at once.
  void AddNewGroup(CKServer* server, std::unique_ptr<CKGroup> group);
  void DeleteGroup(CKGroup* group);
  // New records for `group` (not yet listed): up to 64 on this thread, more as the worker job.
  // False (records dropped) while busy.
  bool AddItemsToGroup(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items);
  void DeleteItems(CKGroup* group, std::span<CKItem* const> items);
  // Records built from the clipboard.
  void PasteServer(std::unique_ptr<CKServer> server);
  void PasteGroup(CKServer* server, std::unique_ptr<CKGroup> group);
  bool PasteItems(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items);

  // The main window's handler of kServerShutdownMessage: disconnects the server of `lParam` (a
  // server handle) when it still exists, and repaints the tree.
  void OnServerShutdownMessage(LPARAM lParam);

  // Project file. Saving writes every server (front first) to `path`; opening empties the project,
  // reads `path` and, when servers were read, connects them all as a worker job. A file that
  // cannot be read leaves the project as it was; a damaged one keeps the servers read before the
  // damage, not connected.
  ProjectFileStatus SaveProject(const std::wstring& path);
  // The save command: asks "会覆盖以前OPC的配置文件\n 是否继续？" (Yes/No) and on Yes writes
  // DefaultProjectPath(), whatever file was opened. kOk without writing when the answer is No.
  ProjectFileStatus SaveProjectAfterQuestion(HWND owner);
  ProjectFileStatus OpenProject(const std::wstring& path);
  // Deletes every server record (their groups leave the servers first).
  void DeleteAllServers();
  // "OPCtagCfg.upt" in the program's directory.
  static std::wstring DefaultProjectPath();

  CKServer* currentServer = nullptr;
  CKGroup* currentGroup = nullptr;

 private:
  void SetStatus(std::string_view text);
  void UpdateViews(unsigned hint, void* record);
  bool AddItemsNow(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items, bool viaWorker);

  std::atomic<IKDocumentHost*> host_;  // read by shutdown requests on COM threads
  CKServer* firstServer_ = nullptr;
  DWORD serverCount_ = 0;
  bool modified_ = false;

  mutable std::mutex lock_;  // the document lock: guards busy_
  bool busy_ = false;
};

}  // namespace opcclient
