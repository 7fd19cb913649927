/*
 * Keeps the linked list of server records, carries out the project commands on it and moves the
 * project to and from its file. The commands change the records, tell the views with a hint and
 * mark the project modified. Jobs that concern one server or group carry its handle and look the
 * record up again when their turn comes, because it may have been deleted while the job waited.
 * Opening a project reads the file before the old servers go, links the new ones and leaves
 * connecting them to a job.
 */
#include "gateway/opcclient/document.h"

#include <fstream>
#include <iterator>

#include "gateway/opcclient/core/project_file.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/project_records.h"
#include "gateway/opcclient/server.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

// New item records on their way into a group: they join the group's list when their job runs,
// and are deleted with the job when the group has gone by then.
struct PendingItems {
  DWORD group = 0;  // handle of the group
  std::vector<std::unique_ptr<CKItem>> records;
  std::vector<CKItem*> added;  // the records handed to the group, in order
};

// The whole file is read by one ReadFile call, whose length is a DWORD; a file of 2^31 bytes or
// more is refused. An empty file succeeds with `bytes` empty, and a read that delivers fewer bytes
// than the size counts as a failure.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1LL << 31);
  if (ok) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = bytes.empty() ||
         (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
          read == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

// Writes beside the target first and replaces it only when everything is written, so a failed
// save never leaves a half-written project behind.
bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  // The temporary file lies in the target's directory and so on its volume: MoveFileExW is called
  // without MOVEFILE_COPY_ALLOWED and would fail across volumes.
  const std::wstring temporary = path + L".saving";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  // Flushed before the move, so that the old project is not replaced by data still waiting in the
  // cache. The call stands first in the expression and therefore runs after a failed write too.
  ok = FlushFileBuffers(file) && ok;
  CloseHandle(file);
  if (ok) ok = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

}  // namespace

CKDocument::CKDocument(IKDocumentHost* host, WorkerJobQueue::Pump pump) : host_(host), jobs_(std::move(pump)) {}

CKDocument::~CKDocument() {
  // The main window may already be gone: records deleted from here on report to nobody.
  host_ = nullptr;
  while (CKServer* server = firstServer_) {
    UnlinkServer(server);
    delete server;
  }
}

// host_ is atomic and read once here, so the null test and the call use the same value.
void CKDocument::SetStatus(std::string_view text) {
  if (IKDocumentHost* host = host_) host->SetStatusText(text);
}

void CKDocument::UpdateViews(unsigned hint, void* record) {
  if (IKDocumentHost* host = host_) host->UpdateAllViews(hint, record);
}

// `server` must not be in a list yet, since its links are overwritten.
void CKDocument::LinkServerAtFront(CKServer* server) {
  server->previous = nullptr;
  server->next = firstServer_;
  if (firstServer_) firstServer_->previous = server;
  firstServer_ = server;
  ++serverCount_;
}

// `server` must be in the list, as the count drops in either branch. The record itself is not
// deleted.
void CKDocument::UnlinkServer(CKServer* server) {
  if (server->previous) {
    server->previous->next = server->next;
  } else if (firstServer_ == server) {
    firstServer_ = server->next;
  }
  if (server->next) server->next->previous = server->previous;
  server->previous = server->next = nullptr;
  --serverCount_;
  if (currentServer == server) currentServer = nullptr;
  // Reads the group's record, so unlinking has to come before the server and its groups are
  // deleted.
  if (currentGroup && currentGroup->server == server) currentGroup = nullptr;
}

std::vector<CKServer*> CKDocument::Servers() const {
  std::vector<CKServer*> servers;
  for (CKServer* server = firstServer_; server; server = server->next) servers.push_back(server);
  return servers;
}

bool CKDocument::IsBusy() const { return jobs_.IsBusy(); }

// The status text goes back to "Ready" before `finish` runs, so a text that `finish` sets stays
// visible.
void CKDocument::RunWorkerJob(std::string statusText, std::function<void()> work, std::function<void()> finish) {
  jobs_.Submit({[this, statusText = std::move(statusText)] { SetStatus(statusText); }, std::move(work),
                [this, finish = std::move(finish)] {
                  SetStatus("Ready");
                  if (finish) finish();
                }});
}

void CKDocument::ConnectServer(CKServer* server) {
  // The handle is taken now, while the record surely exists. If the lookup in the job finds
  // nothing, the job only repaints the tree.
  const DWORD handle = server->Handle();
  RunWorkerJob(
      "Connecting",
      [handle] {
        if (CKServer* target = CKServer::FromHandle(handle)) target->Reconnect();
      },
      [this] { UpdateViews(kHintRepaintTree, nullptr); });
}

void CKDocument::DisconnectServer(CKServer* server) {
  const DWORD handle = server->Handle();
  RunWorkerJob(
      "Disconnecting",
      [handle] {
        if (CKServer* target = CKServer::FromHandle(handle)) target->Disconnect();
      },
      [this] { UpdateViews(kHintRepaintTree, nullptr); });
}

void CKDocument::ConnectAllServers() {
  // The list as it is when the job runs (the job owns it then).
  RunWorkerJob("Loading Project", [this] {
    const std::vector<CKServer*> servers = Servers();
    for (auto it = servers.rbegin(); it != servers.rend(); ++it) (*it)->Reconnect();
  });
}

// Connects on the calling thread, before the record is linked, and lists the record whatever came
// of the connection. The list owns the record afterwards; the returned pointer is for use only.
CKServer* CKDocument::AddNewServer(std::string_view progId, std::string_view machine) {
  auto server = new CKServer(this);
  server->Connect(progId, machine);
  LinkServerAtFront(server);
  UpdateViews(kHintServerAdded, server);
  modified_ = true;
  return server;
}

void CKDocument::DeleteServer(CKServer* server) {
  UnlinkServer(server);
  // Sent after unlinking, so views that walk the list no longer meet the server, but before the
  // delete, so the pointer in the hint is still valid.
  UpdateViews(kHintServerDeleted, server);
  modified_ = true;
  delete server;
}

void CKDocument::AddNewGroup(CKServer* server, std::unique_ptr<CKGroup> group) {
  CKGroup* added = group.release();
  server->AddGroupToServer(added, false);
  UpdateViews(kHintGroupAdded, added);
  modified_ = true;
}

void CKDocument::DeleteGroup(CKGroup* group) {
  // The views are told while the group still belongs to its server.
  UpdateViews(kHintGroupDeleted, group);
  modified_ = true;
  if (currentGroup == group) currentGroup = nullptr;
  group->server->RemoveGroupFromServer(group, true);
}

// `add` and `report` share `pending`: the first moves the records into the group and notes them in
// `added`, the second tells the views about those. If the group has gone, `added` stays empty and
// nothing is reported or marked modified.
void CKDocument::AddItems(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items, bool viaWorker) {
  auto pending = std::make_shared<PendingItems>();
  pending->group = group->Handle();
  pending->records = std::move(items);
  auto add = [pending] {
    CKGroup* target = CKGroup::FromHandle(pending->group);
    if (!target) return;  // the records go with `pending`
    for (std::unique_ptr<CKItem>& record : pending->records) {
      record->group = target;
      pending->added.push_back(record.release());
    }
    target->AddItems(pending->added, false);
  };
  auto report = [this, pending] {
    if (pending->added.empty()) return;
    // A copy gets the end mark; two added items give the views three entries, the last one null.
    std::vector<CKItem*> list = pending->added;
    list.push_back(nullptr);  // the views' list ends with an empty entry
    UpdateViews(kHintItemsAdded, list.data());
    modified_ = true;
  };
  if (viaWorker) {
    RunWorkerJob("Adding Items", std::move(add), std::move(report));
  } else {
    // On this thread, now or, while a job runs, after it.
    jobs_.Submit({{}, {}, [add = std::move(add), report = std::move(report)] {
                    add();
                    report();
                  }});
  }
}

void CKDocument::AddItemsToGroup(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items) {
  // Must be read before `items` is moved from. 64 items give false, 65 give true.
  const bool viaWorker = items.size() > kMaxItemsWithoutWorker;
  AddItems(group, std::move(items), viaWorker);
}

void CKDocument::DeleteItems(CKGroup* group, std::span<CKItem* const> items) {
  group->RemoveItems(items, true);
  // The item records are gone by now, so the hint names their group instead.
  UpdateViews(kHintGroupSelected, group);
  modified_ = true;
}

void CKDocument::PasteServer(std::unique_ptr<CKServer> server) {
  CKServer* pasted = server.release();
  LinkServerAtFront(pasted);
  // Connects on this thread, and after linking, unlike AddNewServer.
  pasted->Reconnect();
  UpdateViews(kHintServerPasted, pasted);
  modified_ = true;
}

void CKDocument::PasteGroup(CKServer* server, std::unique_ptr<CKGroup> group) {
  CKGroup* pasted = group.release();
  pasted->server = server;
  server->MakeUniqueGroupName(pasted->name);
  server->AddGroupToServer(pasted, false);
  // Comes after the group is added, because items can be offered only through the interface that
  // the group gets from its server.
  pasted->AddAllItems();
  UpdateViews(kHintGroupAdded, pasted);
  modified_ = true;
}

void CKDocument::PasteItems(CKGroup* group, std::vector<std::unique_ptr<CKItem>> items) {
  // Pasted items do not use the worker whatever their number; the limit of 64 does not apply.
  AddItems(group, std::move(items), false);
}

void CKDocument::OnServerShutdownMessage(LPARAM lParam) {
  const DWORD handle = static_cast<DWORD>(lParam);
  jobs_.Submit({{}, {}, [this, handle] {
                  CKServer* server = CKServer::FromHandle(handle);
                  if (!server) return;  // deleted since the request
                  server->Disconnect();
                  UpdateViews(kHintRepaintTree, nullptr);
                }});
}

// Leaves modified_ alone; OpenProject clears it once the new servers are linked.
void CKDocument::DeleteAllServers() {
  while (CKServer* server = firstServer_) {
    UnlinkServer(server);
    UpdateViews(kHintServerDeleted, server);
    delete server;
  }
  currentServer = nullptr;
  currentGroup = nullptr;
}

ProjectFileStatus CKDocument::SaveProject(const std::wstring& path) {
  if (IsBusy()) return ProjectFileStatus::kBusy;
  const std::vector<uint8_t> bytes = core::WriteProjectFile(ProjectConfigOf(*this));
  if (!WriteWholeFile(path, bytes)) return ProjectFileStatus::kCannotOpen;
  // Cleared only after the file is in place, so a failed save leaves the project marked as
  // modified.
  modified_ = false;
  return ProjectFileStatus::kOk;
}

ProjectFileStatus CKDocument::SaveProjectAfterQuestion(HWND owner) {
  const std::wstring question = text::ToWide(LoadResourceText(IDS_SAVE_PROJECT_QUESTION));
  if (MessageBoxW(owner, question.c_str(), L"Ferrow", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return ProjectFileStatus::kOk;  // nothing written; the document stays modified
  }
  return SaveProject(DefaultProjectPath());
}

ProjectFileStatus CKDocument::OpenProject(const std::wstring& path) {
  if (IsBusy()) return ProjectFileStatus::kBusy;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return ProjectFileStatus::kCannotOpen;

  SetStatus("Unloading Project");
  // Goes out before the deletion, while the records that views may still show exist.
  UpdateViews(kHintProjectUnloading, nullptr);
  DeleteAllServers();

  const core::ProjectReadResult result = core::ReadProjectFile(bytes);
  // servers[0] belongs at the front: link the last first.
  const auto& servers = result.project.servers;
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    LinkServerAtFront(ServerFromConfig(this, *it).release());
  }
  modified_ = false;

  if (firstServer_) UpdateViews(kHintProjectLoaded, firstServer_);
  // After a read error no job follows to replace "Unloading Project", so "Ready" is set here. The
  // servers read before the error are already linked and shown.
  switch (result.error) {
    case core::ArchiveError::kNone: break;
    case core::ArchiveError::kBadSchema: SetStatus("Ready"); return ProjectFileStatus::kBadSchema;
    default: SetStatus("Ready"); return ProjectFileStatus::kEndOfFile;
  }
  if (firstServer_) {
    ConnectAllServers();
  } else {
    SetStatus("Ready");
  }
  return ProjectFileStatus::kOk;
}

std::wstring CKDocument::DefaultProjectPath() {
  std::wstring path(MAX_PATH, L'\0');
  // A result equal to the buffer size means the path was cut off: 260 characters returned for a
  // buffer of 260 lead to another try with 520. A result of 0 is a failure and yields the bare
  // file name, relative to the current directory.
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"OPCtagCfg.upt";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps the last backslash: "C:\Gateway\app.exe" becomes "C:\Gateway\". Without a backslash npos
  // + 1 wraps to 0 and leaves the path empty.
  path.resize(path.find_last_of(L'\\') + 1);
  return path + L"OPCtagCfg.upt";
}

}  // namespace opcclient
