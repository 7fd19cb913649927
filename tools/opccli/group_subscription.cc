/*
 * Takes one OPC group through its life on the server. Create must come first, as it yields the
 * item management interface from which the other interfaces are obtained; without it, adding,
 * subscribing, reading and writing answer E_UNEXPECTED. AddItems then fills items_, which later
 * calls use to get from a client handle to the server's own handle. Subscribe has to precede
 * WriteAsync if the completion is to reach the sink. Remove also runs from the destructor, so the
 * IOPCServer, held as a plain pointer, must outlive this object.
 */
#include "tools/opccli/group_subscription.h"

#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opccli {

GroupSubscription::~GroupSubscription() { Remove(); }

HRESULT GroupSubscription::Create(const std::string& name, DWORD requestedRateMs, DWORD* revisedRateMs) {
  if (!server_) return E_UNEXPECTED;
  const std::wstring wideName = text::ToWide(name);
  FLOAT deadband = 0;
  OPCHANDLE serverGroup = 0;
  DWORD revised = 0;
  com::ComPtr<IUnknown> group;
  const HRESULT hr = server_->AddGroup(wideName.c_str(), TRUE, requestedRateMs, /*hClientGroup=*/1, nullptr, &deadband,
                                       LOCALE_SYSTEM_DEFAULT, &serverGroup, &revised, IID_IOPCItemMgt,
                                       group.put());
  if (FAILED(hr)) return hr;
  serverGroup_ = serverGroup;
  // Set before the query below, so that Remove in its failure branch really takes the new group
  // off the server.
  groupAdded_ = true;
  if (revisedRateMs) *revisedRateMs = revised;
  const HRESULT query = group.As(&itemManagement_);
  if (FAILED(query)) {
    Remove();
    return query;
  }
  // Not plain S_OK, so the caller can still see OPC_S_UNSUPPORTEDRATE when the server chose
  // another rate.
  return hr;
}

HRESULT GroupSubscription::AddItems(const std::vector<std::string>& itemIds) {
  if (!itemManagement_) return E_UNEXPECTED;
  items_.clear();
  if (itemIds.empty()) return S_OK;
  std::vector<std::wstring> wideIds;
  // All wide strings are in place before a pointer into them is taken; growing the vector later
  // could move them and leave szItemID dangling.
  for (const std::string& id : itemIds) wideIds.push_back(text::ToWide(id));
  std::vector<OPCITEMDEF> definitions(itemIds.size());
  for (size_t i = 0; i < itemIds.size(); ++i) {
    definitions[i].szAccessPath = const_cast<LPWSTR>(L"");
    definitions[i].szItemID = wideIds[i].data();
    definitions[i].bActive = TRUE;
    definitions[i].hClient = static_cast<OPCHANDLE>(i);
    definitions[i].vtRequestedDataType = VT_EMPTY;
  }
  OPCITEMRESULT* rawResults = nullptr;
  HRESULT* rawErrors = nullptr;
  const HRESULT hr = itemManagement_->AddItems(static_cast<DWORD>(definitions.size()), definitions.data(),
                                               &rawResults, &rawErrors);
  com::TaskMem<OPCITEMRESULT> results(rawResults);
  com::TaskMem<HRESULT> errors(rawErrors);
  // Refused items keep their slot so that positions still match client handles. With three IDs and
  // the second refused, items_ holds three entries, and entry 1 has its error and server handle 0.
  for (size_t i = 0; i < itemIds.size(); ++i) {
    GroupItem item;
    item.itemId = itemIds[i];
    item.error = FAILED(hr) ? hr : (errors ? errors[i] : E_POINTER);
    if (results) {
      // The blob is an allocation apart from the result array, so it is taken over for refused
      // items too.
      com::TaskMem<BYTE> blob(results[i].pBlob);
      if (item.added() && SUCCEEDED(hr)) {
        item.serverHandle = results[i].hServer;
        item.canonicalType = results[i].vtCanonicalDataType;
        item.accessRights = results[i].dwAccessRights;
      }
    }
    items_.push_back(std::move(item));
  }
  return hr;
}

HRESULT GroupSubscription::Subscribe(DataCallbackSink* sink) {
  if (!itemManagement_) return E_UNEXPECTED;
  com::ComPtr<IConnectionPointContainer> container;
  HRESULT hr = itemManagement_.As(&container);
  if (FAILED(hr)) return hr;
  com::ComPtr<IConnectionPoint> point;
  hr = container->FindConnectionPoint(IID_IOPCDataCallback, point.put());
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  hr = point->Advise(sink->GetUnknown(), &cookie);
  if (FAILED(hr)) return hr;
  dataCallbackPoint_ = point;
  dataCallbackCookie_ = cookie;
  return S_OK;
}

HRESULT GroupSubscription::Read(OPCDATASOURCE source, std::vector<ItemValue>* values) {
  values->clear();
  com::ComPtr<IOPCSyncIO> io;
  HRESULT hr = itemManagement_ ? itemManagement_.As(&io) : E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  std::vector<OPCHANDLE> handles;
  std::vector<OPCHANDLE> clients;
  for (size_t i = 0; i < items_.size(); ++i) {
    // Refused items are left out, so result positions can differ from client handles: with item 1
    // of 0, 1 and 2 refused, clients is {0, 2} and result 1 belongs to item 2.
    if (!items_[i].added()) continue;
    handles.push_back(items_[i].serverHandle);
    clients.push_back(static_cast<OPCHANDLE>(i));
  }
  if (handles.empty()) return S_OK;
  OPCITEMSTATE* rawStates = nullptr;
  HRESULT* rawErrors = nullptr;
  hr = io->Read(source, static_cast<DWORD>(handles.size()), handles.data(), &rawStates, &rawErrors);
  com::TaskMem<OPCITEMSTATE> states(rawStates);
  com::TaskMem<HRESULT> errors(rawErrors);
  if (FAILED(hr)) return hr;
  if (!states || !errors) return E_POINTER;
  for (size_t i = 0; i < handles.size(); ++i) {
    ItemValue value;
    // The client handle the server echoes is ours; we keep our own in case it does not.
    value.clientHandle = clients[i];
    value.error = errors[i];
    value.quality = states[i].wQuality;
    value.timestamp = states[i].ftTimeStamp;
    value.value = com::Variant(states[i].vDataValue);
    // Freeing the array alone would leak what a VARIANT in it points to, such as a BSTR.
    VariantClear(&states[i].vDataValue);
    values->push_back(std::move(value));
  }
  return hr;
}

HRESULT GroupSubscription::WriteSync(const std::vector<ItemWrite>& writes, std::vector<HRESULT>* errors) {
  // Gives one entry per write even on the early return below, where each stays E_FAIL.
  errors->assign(writes.size(), E_FAIL);
  com::ComPtr<IOPCSyncIO> io;
  HRESULT hr = itemManagement_ ? itemManagement_.As(&io) : E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values;
  for (const ItemWrite& write : writes) {
    handles.push_back(items_.at(write.clientHandle).serverHandle);
    values.push_back(*write.value.get());  // shallow: the writes keep owning the values
  }
  HRESULT* rawErrors = nullptr;
  hr = io->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), &rawErrors);
  com::TaskMem<HRESULT> itemErrors(rawErrors);
  for (size_t i = 0; i < writes.size(); ++i) (*errors)[i] = FAILED(hr) ? hr : (itemErrors ? itemErrors[i] : E_POINTER);
  return hr;
}

// Asks the group itself, so the answer is false before Create and after Remove.
bool GroupSubscription::HasAsyncIO() const {
  return itemManagement_ && static_cast<bool>(itemManagement_.query<IOPCAsyncIO2>());
}

// Success here means only that the server took the request. The outcome is collected by passing
// the same transactionId to the sink's WaitForWriteComplete, so IDs of pending writes must differ.
HRESULT GroupSubscription::WriteAsync(const std::vector<ItemWrite>& writes, DWORD transactionId,
                                      std::vector<HRESULT>* errors, DWORD* cancelId) {
  errors->assign(writes.size(), E_FAIL);
  com::ComPtr<IOPCAsyncIO2> io;
  HRESULT hr = itemManagement_ ? itemManagement_.As(&io) : E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  std::vector<OPCHANDLE> handles;
  std::vector<VARIANT> values;
  for (const ItemWrite& write : writes) {
    handles.push_back(items_.at(write.clientHandle).serverHandle);
    values.push_back(*write.value.get());
  }
  *cancelId = 0;
  HRESULT* rawErrors = nullptr;
  hr = io->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), transactionId, cancelId,
                 &rawErrors);
  com::TaskMem<HRESULT> itemErrors(rawErrors);
  for (size_t i = 0; i < writes.size(); ++i) (*errors)[i] = FAILED(hr) ? hr : (itemErrors ? itemErrors[i] : E_POINTER);
  return hr;
}

// The sink is unadvised while the group still exists, and groupAdded_ keeps a second call from
// removing it again. items_ is not cleared, so items() still shows the last results.
void GroupSubscription::Remove() {
  if (dataCallbackPoint_) {
    dataCallbackPoint_->Unadvise(dataCallbackCookie_);
    dataCallbackPoint_ = nullptr;
    dataCallbackCookie_ = 0;
  }
  // Our references go first, so the server may remove the group at once rather than answer
  // OPC_S_INUSE.
  itemManagement_ = nullptr;
  if (groupAdded_ && server_) server_->RemoveGroup(serverGroup_, FALSE);
  groupAdded_ = false;
  serverGroup_ = 0;
}

}  // namespace opccli
