/*
 * Connects a server record to its OPC server and puts groups on and off that server. Connect
 * resolves the class, asks for all interfaces in one activation and advises the shutdown sink;
 * Detach logs the end of a connection and lets everything go again. Groups sit in a doubly linked
 * list that starts at firstGroup, and a group stays listed when the server is missing or refuses
 * it, so that Reconnect can add it later. Groups have to be removed before Detach, because
 * RemoveGroup is called through opcServer.
 */
#include "gateway/opcclient/server.h"

#include "gateway/opcclient/core/group_name.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/shutdown_sink.h"
#include "platform/com/com_object.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

// COM takes names and ProgIDs of at most this many characters here.
constexpr size_t kMaxNameCharacters = 260;

// Cuts after the conversion, so the limit counts wide characters and not bytes: 300 Chinese
// characters, 900 bytes in UTF-8, become 260.
std::wstring ToWideName(std::string_view text) {
  std::wstring wide = text::ToWide(text);
  if (wide.size() > kMaxNameCharacters) wide.resize(kMaxNameCharacters);
  return wide;
}

// Each entry of a multiple query has its own result. The pointer arrives with a reference already
// counted, so it is attached; on any failure the target keeps its value, which is null after
// Detach.
template <class T>
void KeepInterface(const MULTI_QI& result, com::ComPtr<T>& target) {
  if (SUCCEEDED(result.hr) && result.pItf) {
    target.attach(static_cast<T*>(result.pItf));
  } else if (result.pItf) {
    result.pItf->Release();
  }
}

}  // namespace

CKServer::CKServer(CKDocument* owner) : document(owner), handle_(ServerHandles().Register(this)) {}

CKServer::~CKServer() {
  // Unregistered first, so that a shutdown request arriving during the teardown no longer finds
  // the record. The groups follow while opcServer is still held.
  ServerHandles().Unregister(handle_);
  RemoveAllGroups(true);
  Detach();
}

CKServer* CKServer::FromHandle(DWORD handle) { return ServerHandles().Lookup(handle); }

HRESULT CKServer::ResolveClsid(CLSID* clsid) const {
  const std::wstring wideProgId = ToWideName(progId);
  if (remoteMachine.empty()) return CLSIDFromProgID(wideProgId.c_str(), clsid);

  // Must live until the activation returns, since serverInfo only points into it.
  std::wstring machine = text::ToWide(remoteMachine);
  COSERVERINFO serverInfo{};
  serverInfo.pwszName = machine.data();
  MULTI_QI query{&IID_IOPCServerList, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_OpcServerList, nullptr, CLSCTX_SERVER, &serverInfo, 1, &query);
  if (FAILED(hr)) return hr;
  // The call as a whole and the single interface report separately; both must succeed before pItf
  // is used.
  if (FAILED(query.hr)) return query.hr;
  com::ComPtr<IOPCServerList> serverList;
  serverList.attach(static_cast<IOPCServerList*>(query.pItf));
  return serverList->CLSIDFromProgID(wideProgId.c_str(), clsid);
}

bool CKServer::Connect(std::string_view newProgId, std::string_view machine) {
  // A record that now names another server must not keep the previous server's class.
  if (newProgId != progId || machine != remoteMachine) classId = GUID_NULL;
  // Assigned after the comparison above, which needs the old names. With both names unchanged
  // classId survives and can still serve when the ProgID does not resolve.
  progId = newProgId;
  remoteMachine = machine;
  return Connect();
}

bool CKServer::Connect() {
  serverFlags &= ~1u;
  // The old connection goes first, so a failed attempt leaves the record disconnected and not half
  // on the previous server.
  Detach();

  CLSID resolved;
  HRESULT hr = ResolveClsid(&resolved);
  if (SUCCEEDED(hr)) {
    // Overwritten only on success: a failed lookup falls through to the class stored in the
    // record, and gives up only when that is GUID_NULL.
    classId = resolved;
  } else if (IsEqualCLSID(classId, GUID_NULL)) {
    LogEvent(IDS_CONNECT_FAILED, progId.c_str(), hr);
    return false;
  }

  // The order is fixed by the indices 0 to 6 in the KeepInterface calls below.
  MULTI_QI queries[] = {
      {&IID_IOPCServer, nullptr, S_OK},
      {&IID_IOPCCommon, nullptr, S_OK},
      {&IID_IConnectionPointContainer, nullptr, S_OK},
      {&IID_IOPCItemProperties, nullptr, S_OK},
      {&IID_IOPCBrowseServerAddressSpace, nullptr, S_OK},
      {&IID_IOPCServerPublicGroups, nullptr, S_OK},
      {&IID_IPersistFile, nullptr, S_OK},
  };
  std::wstring machine = text::ToWide(remoteMachine);
  COSERVERINFO serverInfo{};
  serverInfo.pwszName = machine.data();
  const bool remote = !remoteMachine.empty();
  hr = CoCreateInstanceEx(classId, nullptr, remote ? CLSCTX_REMOTE_SERVER : CLSCTX_SERVER,
                          remote ? &serverInfo : nullptr, ARRAYSIZE(queries), queries);
  if (FAILED(hr)) {
    for (MULTI_QI& query : queries) {
      if (query.pItf) query.pItf->Release();
    }
    LogEvent(IDS_CONNECT_FAILED, progId.c_str(), hr);
    return false;
  }
  KeepInterface(queries[0], opcServer);
  KeepInterface(queries[1], opcCommon);
  KeepInterface(queries[2], connectionPoints);
  KeepInterface(queries[3], itemProperties);
  KeepInterface(queries[4], browseAddressSpace);
  KeepInterface(queries[5], publicGroups);
  KeepInterface(queries[6], persistFile);

  AdviseShutdownSink();

  // Only IOPCServer decides. The other interfaces are optional and may stay null after a
  // successful connect, so their users have to check them.
  connected = opcServer != nullptr;
  if (connected) {
    LogEvent(IDS_SERVER_CONNECTED, progId.c_str());
  } else {
    LogEvent(IDS_CONNECT_NO_INTERFACES, progId.c_str(), queries[0].hr);
  }
  return connected;
}

// A server without connection points or without IOPCShutdown is still usable, so each failure just
// returns. The members are set only after Advise succeeded, which lets Detach read a cookie of 0
// as nothing to unadvise.
void CKServer::AdviseShutdownSink() {
  if (!connectionPoints) return;
  com::ComPtr<IConnectionPoint> point;
  if (FAILED(connectionPoints->FindConnectionPoint(IID_IOPCShutdown, point.put())) || !point) return;
  com::ComPtr<IKShutdownSink> sink = com::Make<IKShutdownSink>(handle_);
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink->GetUnknown(), &cookie))) return;
  shutdownSink = std::move(sink);
  shutdownCookie = cookie;
}

// The groups are still in the list, hence true for alreadyListed. When Connect fails, the loop
// runs all the same and AddGroupToServer logs the missing connection once for each group.
void CKServer::Reconnect() {
  Connect();
  for (CKGroup* group : Groups()) {
    AddGroupToServer(group, true);
    group->AddAllItems();
  }
}

// May be called repeatedly: the message depends on connected, and every member is back at null or
// 0 afterwards.
void CKServer::Detach() {
  if (connected) LogEvent(IDS_SERVER_DISCONNECTED, progId.c_str());
  connected = false;
  opcServer.reset();
  opcCommon.reset();
  // Unadvise needs the connection point, which is found through the container, so the container is
  // released last.
  if (connectionPoints) {
    if (shutdownCookie != 0) {
      com::ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(connectionPoints->FindConnectionPoint(IID_IOPCShutdown, point.put())) && point) {
        point->Unadvise(shutdownCookie);
      }
      shutdownCookie = 0;
    }
    connectionPoints.reset();
  }
  // As the group's sinks: references a lost server never gave back are taken back here.
  if (shutdownSink) CoDisconnectObject(shutdownSink->GetUnknown(), 0);
  shutdownSink.reset();
  itemProperties.reset();
  browseAddressSpace.reset();
  publicGroups.reset();
  persistFile.reset();
}

void CKServer::Disconnect() {
  RemoveAllGroups(false);
  Detach();
}

bool CKServer::IsAlive() const {
  if (!connected || !opcServer) return false;
  OPCSERVERSTATUS* status = nullptr;
  const HRESULT hr = opcServer->GetStatus(&status);
  // The server allocates the status block and the vendor string separately, and the caller frees
  // both, the string first because its pointer is in the block.
  if (status) {
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
  }
  return SUCCEEDED(hr);
}

void CKServer::OnShutdownRequest(DWORD handle, std::string_view reason) {
  std::string serverProgId;
  IKDocumentHost* host = nullptr;  // the main window, which outlives the records
  const bool live = WithServer(handle, [&](CKServer& server) {
    serverProgId = server.progId;
    host = server.document ? server.document->Host() : nullptr;
  });
  if (!live) return;
  // A string_view need not end in a null character, but the log takes a C string.
  const std::string reasonText(reason);
  LogEvent(IDS_SERVER_SHUTDOWN_REQUEST, serverProgId.c_str(), reasonText.c_str());
  HWND window = host ? host->MainWindow() : nullptr;
  // The handle, not the pointer: the record may be deleted before the message is dispatched.
  if (window) PostMessageW(window, kServerShutdownMessage, 0, static_cast<LPARAM>(handle));
}

// With A, B in the list, linking C gives C, A, B; Groups therefore returns the newest group first.
void CKServer::LinkGroupAtFront(CKGroup* group) {
  group->previous = nullptr;
  group->next = firstGroup;
  if (firstGroup) firstGroup->previous = group;
  firstGroup = group;
  ++groupCount;
}

// The group must be in this list, because the count goes down without a check. Its own links are
// cleared so that it can be linked again.
void CKServer::UnlinkGroup(CKGroup* group) {
  if (group->previous) {
    group->previous->next = group->next;
  } else if (firstGroup == group) {
    firstGroup = group->next;
  }
  if (group->next) group->next->previous = group->previous;
  group->previous = group->next = nullptr;
  --groupCount;
}

// A copy of the pointers, so that RemoveAllGroups can delete records while it loops; following
// next from a deleted group would read freed memory.
std::vector<CKGroup*> CKServer::Groups() const {
  std::vector<CKGroup*> groups;
  for (CKGroup* group = firstGroup; group; group = group->next) groups.push_back(group);
  return groups;
}

void CKServer::AddGroupToServer(CKGroup* group, bool alreadyListed) {
  if (!alreadyListed) LinkGroupAtFront(group);
  if (!connected || !opcServer) {
    LogEvent(IDS_ADD_GROUP_NO_CONNECTION, group->name.c_str(), progId.c_str());
    return;
  }
  const std::wstring name = ToWideName(group->name);
  // Copies, because AddGroup takes these two by pointer.
  LONG timeBias = group->timeBias;
  FLOAT deadband = group->percentDeadband;
  OPCHANDLE serverGroup = 0;
  DWORD revisedRate = 0;
  com::ComPtr<IUnknown> object;
  const HRESULT hr = opcServer->AddGroup(name.c_str(), group->active, group->updateRate,
                                         group->Handle(), &timeBias, &deadband, group->localeId,
                                         &serverGroup, &revisedRate, IID_IUnknown, object.put());
  if (FAILED(hr)) {
    LogEvent(IDS_ADD_GROUP_FAILED, group->name.c_str(), progId.c_str(), hr);
    return;
  }
  group->added = true;
  if (object) {
    group->serverHandle = serverGroup;
    // The server may not support the requested rate. If 50 was asked for and 100 comes back, the
    // record holds 100 from here on.
    if (revisedRate != group->updateRate) group->updateRate = revisedRate;
    group->AttachGroup(object.get());
  }
  // After the attach, so that a name the server chose is in the message; before the subscription,
  // whose fall-back message follows it.
  LogEvent(IDS_GROUP_ADDED, group->name.c_str(), progId.c_str());
  if (object) group->Subscribe();
}

// A failed RemoveGroup is only logged; the record is reset or deleted regardless. Without
// opcServer there is nothing to call, and just the local part runs. Bit 0 of removalFlags asks the
// server to force the removal.
void CKServer::RemoveGroupFromServer(CKGroup* group, bool deleteRecord) {
  group->ReleaseGroup(deleteRecord);
  if (group->added && opcServer) {
    const HRESULT hr = opcServer->RemoveGroup(group->serverHandle, (group->removalFlags & 1) ? TRUE : FALSE);
    if (FAILED(hr)) {
      LogEvent(IDS_REMOVE_GROUP_FAILED, group->name.c_str(), progId.c_str(), hr);
    } else {
      LogEvent(IDS_GROUP_REMOVED, group->name.c_str(), progId.c_str());
    }
  }
  if (!deleteRecord) {
    group->added = false;
    return;
  }
  // Unlinked before the delete, since the neighbours and firstGroup still point at the record.
  UnlinkGroup(group);
  delete group;
}

void CKServer::RemoveAllGroups(bool deleteRecords) {
  for (CKGroup* group : Groups()) RemoveGroupFromServer(group, deleteRecords);
}

bool CKServer::FindGroupByName(std::string_view groupName) const {
  std::vector<std::string> names;
  for (const CKGroup* group = firstGroup; group; group = group->next) names.push_back(group->name);
  return core::ContainsGroupName(names, groupName);
}

// Works in place: the argument is the wanted name on entry and the name to use on return.
void CKServer::MakeUniqueGroupName(std::string& groupName) const {
  std::vector<std::string> names;
  for (const CKGroup* group = firstGroup; group; group = group->next) names.push_back(group->name);
  groupName = core::MakeUniqueGroupName(groupName, names);
}

}  // namespace opcclient
