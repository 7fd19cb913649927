// CKServer: one OPC server connection of the project, with its groups.
//
// The class identifier belongs to the record: it is set when the record's ProgID resolves, kept
// in the record's own entry of the project file, and used by Connect only for this record when
// the ProgID cannot be resolved (a remote machine without the server list, a ProgID that is not
// registered on this machine). A record without either cannot connect, instead of silently
// reaching whatever server some other record resolved last.
//
// Threads: Connect, Reconnect, Detach, Disconnect and the group operations run on the
// user-interface thread or on the document's worker thread while the busy flag is set. The
// shutdown sink calls OnShutdownRequest on a COM thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <ocidl.h>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"

namespace opcclient {

class CKDocument;
class CKGroup;
class IKShutdownSink;

class CKServer {
 public:
  explicit CKServer(CKDocument* document);
  // Removes every group from the server (deleting the records), then detaches.
  ~CKServer();
  CKServer(const CKServer&) = delete;
  CKServer& operator=(const CKServer&) = delete;

  DWORD Handle() const { return handle_; }
  template <class F>
  static bool WithServer(DWORD handle, F&& f);
  static CKServer* FromHandle(DWORD handle);

  // The class identifier of `progId`: locally from the registry, for a remote machine from that
  // machine's OPC server list.
  HRESULT ResolveClsid(CLSID* clsid) const;
  bool Connect();
  bool Connect(std::string_view progId, std::string_view machine);
  // Connect, then add every group and its items again.
  void Reconnect();
  void Detach();
  // Removes the groups from the server (keeping the records), then detaches.
  void Disconnect();
  bool IsAlive() const;
  // From the shutdown sink (COM thread): when `handle` still names a record, logs 15012 and
  // posts kServerShutdownMessage to the main window. What it needs of the record is copied under
  // the table lock; the log and the post happen after it is let go.
  static void OnShutdownRequest(DWORD handle, std::string_view reason);

  // Groups.
  void AddGroupToServer(CKGroup* group, bool alreadyListed);
  void RemoveGroupFromServer(CKGroup* group, bool deleteRecord);
  void RemoveAllGroups(bool deleteRecords);
  bool FindGroupByName(std::string_view groupName) const;
  void MakeUniqueGroupName(std::string& groupName) const;
  // List operations without any server work (loading, pasting).
  void LinkGroupAtFront(CKGroup* group);
  void UnlinkGroup(CKGroup* group);
  std::vector<CKGroup*> Groups() const;

  // Configuration.
  std::string progId;
  std::string remoteMachine;  // empty: this machine
  DWORD serverFlags = 0;      // bit 0: item properties name items by access path and item ID
  CLSID classId = GUID_NULL;  // this record's server class; GUID_NULL while never resolved

  // Connection.
  bool connected = false;
  com::ComPtr<IOPCServer> opcServer;
  com::ComPtr<IOPCCommon> opcCommon;
  com::ComPtr<IConnectionPointContainer> connectionPoints;
  com::ComPtr<IOPCItemProperties> itemProperties;
  com::ComPtr<IOPCBrowseServerAddressSpace> browseAddressSpace;
  com::ComPtr<IOPCServerPublicGroups> publicGroups;
  com::ComPtr<IPersistFile> persistFile;
  com::ComPtr<IKShutdownSink> shutdownSink;
  DWORD shutdownCookie = 0;

  CKDocument* document;
  CKServer* previous = nullptr;
  CKServer* next = nullptr;
  CKGroup* firstGroup = nullptr;
  DWORD groupCount = 0;
  DWORD treeHandle = 0;  // the group tree's node; used by the view only

 private:
  void AdviseShutdownSink();

  const DWORD handle_;
};

}  // namespace opcclient

#include "gateway/opcclient/record_handles.h"

template <class F>
bool opcclient::CKServer::WithServer(DWORD handle, F&& f) {
  return ServerHandles().WithRecord(handle, f);
}
