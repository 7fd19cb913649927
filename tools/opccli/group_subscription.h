// GroupSubscription: one private OPC group of a server with its items: adds them, subscribes to
// their data changes through IOPCDataCallback, reads and writes them, and removes the group.
//
// The client handle of an item is its position in the list given to AddItems.
#pragma once

#include <string>
#include <vector>

#include <windows.h>
#include <ocidl.h>

#include "idl/opcda.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "tools/opccli/data_callback_sink.h"

namespace opccli {

struct GroupItem {
  std::string itemId;  // UTF-8
  HRESULT error = E_FAIL;  // the result of adding it
  OPCHANDLE serverHandle = 0;
  VARTYPE canonicalType = VT_EMPTY;
  DWORD accessRights = 0;
  bool added() const { return SUCCEEDED(error); }
};

struct ItemWrite {
  OPCHANDLE clientHandle = 0;
  com::Variant value;
};

class GroupSubscription {
 public:
  explicit GroupSubscription(IOPCServer* server) : server_(server) {}
  ~GroupSubscription();
  GroupSubscription(const GroupSubscription&) = delete;
  GroupSubscription& operator=(const GroupSubscription&) = delete;

  // AddGroup: active, no deadband. S_OK or OPC_S_UNSUPPORTEDRATE on success.
  HRESULT Create(const std::string& name, DWORD requestedRateMs, DWORD* revisedRateMs);
  // AddItems with the canonical type requested; the per-item results land in items().
  HRESULT AddItems(const std::vector<std::string>& itemIds);
  // Advises `sink` on the group's IOPCDataCallback connection point.
  HRESULT Subscribe(DataCallbackSink* sink);

  // IOPCSyncIO::Read of every added item; one ItemValue per added item, in order.
  HRESULT Read(OPCDATASOURCE source, std::vector<ItemValue>* values);
  // IOPCSyncIO::Write; `errors` gets one result per write.
  HRESULT WriteSync(const std::vector<ItemWrite>& writes, std::vector<HRESULT>* errors);
  // IOPCAsyncIO2::Write, completed through the subscribed sink. `errors` gets the immediate
  // per-item results; the final ones come with OnWriteComplete for `transactionId`. `cancelId`
  // gets the server's name for the transaction.
  HRESULT WriteAsync(const std::vector<ItemWrite>& writes, DWORD transactionId, std::vector<HRESULT>* errors,
                     DWORD* cancelId);
  bool HasAsyncIO() const;

  // Unsubscribes and removes the group from the server. Safe to call twice.
  void Remove();

  const std::vector<GroupItem>& items() const { return items_; }

 private:
  IOPCServer* server_;
  OPCHANDLE serverGroup_ = 0;
  bool groupAdded_ = false;
  com::ComPtr<IOPCItemMgt> itemManagement_;
  com::ComPtr<IConnectionPoint> dataCallbackPoint_;
  DWORD dataCallbackCookie_ = 0;
  std::vector<GroupItem> items_;
};

}  // namespace opccli
