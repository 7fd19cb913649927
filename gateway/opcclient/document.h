// CKDocument (model part): the gateway's project of server connections, the busy flag, and the
// worker-thread jobs that run connection work while the user-interface thread keeps dispatching
// window messages.
//
// Threads: the server list and `currentServer`/`currentGroup` belong to the user-interface thread;
// while a worker job runs (busy flag set) the job owns them and the user-interface thread only
// dispatches messages. Work asked for meanwhile (jobs, a server's shutdown, items to add) waits in
// the job queue and runs after the job, in order (worker_job_queue.h); queued work names its
// records by handle, so a record deleted before its turn is skipped. The busy flag is the queue's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "gateway/opcclient/worker_job_queue.h"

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

  // `pump` runs each job's work while the user-interface thread dispatches messages: the
  // framework's modal worker-job pump (platform/app/job_pump.h) in the program.
  CKDocument(IKDocumentHost* host, WorkerJobQueue::Pump pump);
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
  // How long the job now running has run, in milliseconds; 0 when none runs. Any thread.
  unsigned long long JobRunningForMs() const { return jobs_.RunningForMs(); }
  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  // Worker jobs of the views and the uplink; each runs now, or after the running job.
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
  // New records for `group` (not yet listed): up to 64 on this thread, more as the worker job;
  // while a job runs, after it. Records whose group is deleted before their turn are deleted.
  void AddItemsToGroup(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items);
  void DeleteItems(CKGroup* group, std::span<CKItem* const> items);
  // Records built from the clipboard.
  void PasteServer(std::unique_ptr<CKServer> server);
  void PasteGroup(CKServer* server, std::unique_ptr<CKGroup> group);
  void PasteItems(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items);

  // The main window's handler of kServerShutdownMessage: disconnects the server of `lParam` (a
  // server handle) on this thread when it still exists, and repaints the tree. While a job runs
  // (it may be connecting that very server) the disconnect waits for it.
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
  // Queues `work` as a job with `statusText` in the status bar while it runs and "Ready" after it,
  // then `finish` on this thread.
  void RunWorkerJob(std::string statusText, std::function<void()> work, std::function<void()> finish = {});
  void AddItems(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items, bool viaWorker);

  std::atomic<IKDocumentHost*> host_;  // read by shutdown requests on COM threads
  CKServer* firstServer_ = nullptr;
  DWORD serverCount_ = 0;
  bool modified_ = false;

  WorkerJobQueue jobs_;
};

}  // namespace opcclient
