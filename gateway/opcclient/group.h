// CKGroup: one OPC group of a server connection, its items and its data-change subscription.
//
// Threads: everything here runs on the user-interface thread, or on the document's worker thread
// while the busy flag is set; only the sinks run on COM threads, and they reach the group and its
// items through the handle tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <objidl.h>
#include <ocidl.h>

#include "idl/opcda.h"
#include "platform/com/com_ptr.h"

namespace opcclient {

class CKServer;
class CKItem;
class CKAdviseSink;
class IKDataSink20;

// How value changes reach the group's items.
enum UpdateMethod : DWORD {
  kUpdateOpc10 = 0,          // OPC 1.0 stream without time stamps
  kUpdateOpc10WithTime = 1,  // OPC 1.0 stream with time stamps
  kUpdateOpc20 = 2,          // OPC 2.0 IOPCDataCallback
};

class CKGroup {
 public:
  explicit CKGroup(CKServer* server);
  ~CKGroup();
  CKGroup(const CKGroup&) = delete;
  CKGroup& operator=(const CKGroup&) = delete;

  // The client handle given to the OPC server for this group.
  DWORD Handle() const { return handle_; }
  template <class F>
  static bool WithGroup(DWORD handle, F&& f);
  static CKGroup* FromHandle(DWORD handle);

  // Item list. Each insertion and removal is reported to the main window's item count.
  void AppendItem(CKItem* item);
  void PrependItem(CKItem* item);
  void UnlinkItem(CKItem* item);
  void DeleteAllItems();
  std::vector<CKItem*> Items() const;

  // The new group object, in two steps so that the group is reported added (with a name the
  // server chose) before its subscription can report a fall-back. CKServer::AddGroupToServer
  // calls AttachGroup, logs 15001, then calls Subscribe.
  // AttachGroup: takes the group interfaces and, when the name is empty, the server's state.
  void AttachGroup(IUnknown* group);
  // Subscribe: advises the OPC 2.0 callback, or the OPC 1.0 streams (also after a fall-back).
  void Subscribe();
  void ReleaseGroup(bool deleteItems);
  // Whether any group interface is held.
  bool IsAttached() const;

  // Items on the server.
  void AddItems(std::span<CKItem* const> items, bool alreadyListed);
  void AddAllItems();
  void RemoveItems(std::span<CKItem* const> items, bool deleteRecords);
  void RemoveAllItems(bool deleteRecords);
  bool SetItemActive(CKItem* item, bool active);
  void WriteRemoteValue(CKItem* item, std::string_view valueText);

  // Configuration.
  std::string name;  // empty: the server chooses one
  DWORD updateRate = 100;
  DWORD localeId = 0x409;
  BOOL active = TRUE;
  LONG timeBias = 0;
  FLOAT percentDeadband = 0.0f;
  DWORD updateMethod = kUpdateOpc20;
  DWORD removalFlags = 0;  // bit 0: force the removal of a referenced group

  // State on the server.
  DWORD writeFailures = 0;  // consecutive remote writes that failed as calls
  DWORD serverHandle = 0;
  bool added = false;

  // Group interfaces, each held only when the group object has it.
  com::ComPtr<IOPCGroupStateMgt> groupStateMgt;
  com::ComPtr<IOPCPublicGroupStateMgt> publicGroupStateMgt;
  com::ComPtr<IOPCItemMgt> itemMgt;
  com::ComPtr<IOPCSyncIO> syncIo;
  com::ComPtr<IOPCAsyncIO> asyncIo;
  com::ComPtr<IDataObject> dataObject;
  com::ComPtr<IOPCAsyncIO2> asyncIo2;
  com::ComPtr<IConnectionPointContainer> connectionPoints;

  // Subscriptions.
  com::ComPtr<IKDataSink20> dataSink20;
  DWORD dataSink20Cookie = 0;
  com::ComPtr<CKAdviseSink> adviseSink;
  DWORD dataConnection = 0;
  DWORD writeConnection = 0;

  CKServer* server;
  CKGroup* previous = nullptr;
  CKGroup* next = nullptr;
  CKItem* firstItem = nullptr;
  CKItem* lastItem = nullptr;
  DWORD itemCount = 0;
  DWORD treeHandle = 0;  // the group tree's node; used by the view only

 private:
  void ReportItemCount(int delta) const;
  void DeleteItem(CKItem* item);

  const DWORD handle_;
};

}  // namespace opcclient

#include "gateway/opcclient/record_handles.h"

template <class F>
bool opcclient::CKGroup::WithGroup(DWORD handle, F&& f) {
  return GroupHandles().WithRecord(handle, f);
}
