/*
 * Keeps a group's list of item records and its connection to the group object on the OPC server.
 * AttachGroup collects the interfaces the object offers, Subscribe asks for data callbacks, and
 * ReleaseGroup ends the subscriptions, takes the items off the server and lets the interfaces go,
 * in that order. An interface the server lacks stays null, and the methods test for that before
 * they use it. Items are listed even without a connection, and AddAllItems can offer the listed
 * ones to the server later.
 */
#include "gateway/opcclient/group.h"

#include "gateway/opcclient/advise_sink.h"
#include "gateway/opcclient/data_sink20.h"
#include "gateway/opcclient/document.h"
#include "gateway/opcclient/document_host.h"
#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/message_ids.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/variant_glue.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opcclient {
namespace {

constexpr size_t kMaxNameBytes = 260;

// The HRESULT is not needed: a QueryInterface that fails sets the pointer to null, and that is
// what the callers test.
template <class T>
void QueryGroupInterface(IUnknown* object, com::ComPtr<T>& target) {
  object->QueryInterface(__uuidof(T), target.put_void());
}

}  // namespace

CKGroup::CKGroup(CKServer* owner) : server(owner), handle_(GroupHandles().Register(this)) {}

CKGroup::~CKGroup() {
  // Unregistered first, so that FromHandle no longer finds a group that is being taken apart.
  GroupHandles().Unregister(handle_);
  if (IsAttached() || dataSink20 || adviseSink) ReleaseGroup(true);
  // Serves a group that was never attached. After ReleaseGroup(true) the list is already empty,
  // and a change of 0 is not reported.
  DeleteAllItems();
}

CKGroup* CKGroup::FromHandle(DWORD handle) { return GroupHandles().Lookup(handle); }

bool CKGroup::IsAttached() const {
  return groupStateMgt || publicGroupStateMgt || itemMgt || syncIo || asyncIo || dataObject || asyncIo2 ||
         connectionPoints;
}

// Without a server, document or main window the change is dropped; this is the case while the
// document is being destroyed, when Host() returns null.
void CKGroup::ReportItemCount(int delta) const {
  IKDocumentHost* host = server && server->document ? server->document->Host() : nullptr;
  if (host && delta != 0) host->AddItemCount(delta);
}

// `item` must not be in a list, since its links are overwritten. The group owns the record from
// here on.
void CKGroup::AppendItem(CKItem* item) {
  item->group = this;
  item->next = nullptr;
  item->previous = lastItem;
  if (lastItem) {
    lastItem->next = item;
  } else {
    firstItem = item;
  }
  lastItem = item;
  ++itemCount;
  ReportItemCount(1);
}

void CKGroup::PrependItem(CKItem* item) {
  item->group = this;
  item->previous = nullptr;
  item->next = firstItem;
  if (firstItem) {
    firstItem->previous = item;
  } else {
    lastItem = item;
  }
  firstItem = item;
  ++itemCount;
  ReportItemCount(1);
}

// `item` must be in this group's list. The record lives on, still naming this group in
// `item->group`; DeleteItem is the one that deletes it as well.
void CKGroup::UnlinkItem(CKItem* item) {
  if (item->previous) {
    item->previous->next = item->next;
  } else {
    firstItem = item->next;
  }
  if (item->next) {
    item->next->previous = item->previous;
  } else {
    lastItem = item->previous;
  }
  item->previous = item->next = nullptr;
  --itemCount;
  ReportItemCount(-1);
}

void CKGroup::DeleteItem(CKItem* item) {
  UnlinkItem(item);
  delete item;
}

// Reports the change once at the end: 500 items cause one call with -500, where DeleteItem would
// cause 500 calls.
void CKGroup::DeleteAllItems() {
  int deleted = 0;
  for (CKItem* item = firstItem; item;) {
    CKItem* following = item->next;
    delete item;
    item = following;
    ++deleted;
  }
  firstItem = lastItem = nullptr;
  itemCount = 0;
  ReportItemCount(-deleted);
}

std::vector<CKItem*> CKGroup::Items() const {
  std::vector<CKItem*> items;
  for (CKItem* item = firstItem; item; item = item->next) items.push_back(item);
  return items;
}

void CKGroup::AttachGroup(IUnknown* object) {
  QueryGroupInterface(object, groupStateMgt);
  // Only a group without a name takes its settings from the server. One that has a name, for
  // instance from the project, keeps its own.
  if (groupStateMgt && name.empty()) {
    DWORD rate = 0, locale = 0;
    BOOL isActive = FALSE;
    LONG bias = 0;
    FLOAT deadband = 0;
    OPCHANDLE clientGroup = 0, serverGroup = 0;
    com::TaskMem<wchar_t> serverName;
    if (SUCCEEDED(groupStateMgt->GetState(&rate, &isActive, serverName.put(), &bias, &deadband,
                                          &locale, &clientGroup, &serverGroup))) {
      updateRate = rate;
      active = isActive;
      name = text::ToNarrow(serverName.get());
      if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
      timeBias = bias;
      percentDeadband = deadband;
      localeId = locale;
      serverHandle = serverGroup;
    }
  }
  QueryGroupInterface(object, publicGroupStateMgt);
  QueryGroupInterface(object, itemMgt);
  QueryGroupInterface(object, syncIo);
  QueryGroupInterface(object, asyncIo);
  QueryGroupInterface(object, dataObject);
  QueryGroupInterface(object, asyncIo2);
  QueryGroupInterface(object, connectionPoints);
}

// Tries the OPC 2.0 callback first when that is the chosen method. If it cannot be set up, the
// method changes to kUpdateOpc10WithTime and the next block subscribes that way in the same call.
// The change stays in the record, so a later Subscribe starts with the older method.
void CKGroup::Subscribe() {
  if (updateMethod == kUpdateOpc20) {
    // Starts as a failure, so that a server without connection points takes the fallback too.
    HRESULT hr = E_FAIL;
    if (connectionPoints) {
      com::ComPtr<IConnectionPoint> point;
      hr = connectionPoints->FindConnectionPoint(IID_IOPCDataCallback, point.put());
      if (SUCCEEDED(hr) && point) {
        com::ComPtr<IKDataSink20> sink = com::Make<IKDataSink20>();
        DWORD cookie = 0;
        hr = point->Advise(sink->GetUnknown(), &cookie);
        if (SUCCEEDED(hr)) {
          // Kept only once Advise has succeeded; otherwise the sink goes with the local pointer.
          dataSink20 = std::move(sink);
          dataSink20Cookie = cookie;
        }
      } else if (SUCCEEDED(hr)) {
        // A call that succeeds but delivers no connection point would otherwise leave the group
        // with no subscription and no fallback.
        hr = E_FAIL;
      }
    }
    if (FAILED(hr)) {
      LogEvent(IDS_DATA_CALLBACK_FALLBACK, name.c_str(), server->progId.c_str(), hr);
      updateMethod = kUpdateOpc10WithTime;
    }
  }

  if ((updateMethod == kUpdateOpc10 || updateMethod == kUpdateOpc10WithTime) && dataObject) {
    adviseSink = com::Make<CKAdviseSink>();
    const StreamFormats& formats = GetStreamFormats();
    FORMATETC format{updateMethod == kUpdateOpc10 ? formats.data : formats.dataTime, nullptr,
                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    dataObject->DAdvise(&format, 0, adviseSink.get(), &dataConnection);
    // The same sink serves both connections. Only the format differs: the first asks for values,
    // the second for reports of finished writes.
    format.cfFormat = formats.writeComplete;
    dataObject->DAdvise(&format, 0, adviseSink.get(), &writeConnection);
  }
}

// The interfaces go last because the steps before need them: ending a subscription takes
// dataObject or connectionPoints, removing items takes itemMgt. Connection numbers are set to 0
// once used, so a second call does not end a subscription twice.
void CKGroup::ReleaseGroup(bool deleteItems) {
  if (dataConnection != 0) {
    if (dataObject) dataObject->DUnadvise(dataConnection);
    dataConnection = 0;
  }
  if (writeConnection != 0) {
    if (dataObject) dataObject->DUnadvise(writeConnection);
    writeConnection = 0;
  }
  // Cuts the references the server may still hold to the sink, so that dropping the group's own
  // reference can free it.
  if (adviseSink) CoDisconnectObject(adviseSink->GetUnknown(), 0);
  adviseSink.reset();
  if (dataSink20Cookie != 0) {
    com::ComPtr<IConnectionPoint> point;
    if (connectionPoints &&
        SUCCEEDED(connectionPoints->FindConnectionPoint(IID_IOPCDataCallback, point.put())) && point) {
      point->Unadvise(dataSink20Cookie);
    }
    dataSink20Cookie = 0;
  }
  // A server that went away without unadvising (stopped, crashed, or an Unadvise that failed)
  // keeps its references to the sink forever: Wine has no pinging that would collect them. Taking
  // them back here lets the sink and its stub go with the group's connection.
  if (dataSink20) CoDisconnectObject(dataSink20->GetUnknown(), 0);
  dataSink20.reset();

  RemoveAllItems(deleteItems);

  groupStateMgt.reset();
  publicGroupStateMgt.reset();
  itemMgt.reset();
  syncIo.reset();
  asyncIo.reset();
  dataObject.reset();
  asyncIo2.reset();
  connectionPoints.reset();
}

// Records not yet listed are appended before the connection is tested, so they stay in the group
// when the server cannot take them now.
void CKGroup::AddItems(std::span<CKItem* const> items, bool alreadyListed) {
  if (!alreadyListed) {
    for (CKItem* item : items) AppendItem(item);
  }
  if (!server->connected) {
    LogEvent(IDS_ADD_ITEMS_NO_CONNECTION, name.c_str());
    return;
  }
  if (!itemMgt) {
    LogEvent(IDS_ADD_ITEMS_NO_INTERFACE, name.c_str());
    return;
  }
  if (items.empty()) return;

  const size_t count = items.size();
  // Sized in advance because the definitions hold raw pointers into these strings; both vectors
  // must stay unchanged until the server call returns.
  std::vector<std::wstring> accessPaths(count), itemIds(count);
  std::vector<OPCITEMDEF> definitions(count);
  for (size_t i = 0; i < count; ++i) {
    CKItem* item = items[i];
    accessPaths[i] = text::ToWide(item->accessPath);
    itemIds[i] = text::ToWide(item->itemId);
    OPCITEMDEF& definition = definitions[i];
    definition.szAccessPath = item->accessPath.empty() ? nullptr : accessPaths[i].data();
    definition.szItemID = itemIds[i].data();
    definition.bActive = item->active;
    // The server sends this number back with the item's data. A handle can be looked up later even
    // if the record has been deleted by then; a pointer could not.
    definition.hClient = item->Handle();
    definition.dwBlobSize = 0;
    definition.pBlob = nullptr;
    // A type the server delivered before is asked for again (the canonical type may differ).
    definition.vtRequestedDataType = item->GetEffectiveType();
    definition.wReserved = 0;
  }

  com::TaskMem<OPCITEMRESULT> results;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = itemMgt->AddItems(static_cast<DWORD>(count), definitions.data(), results.put(),
                                       errors.put());
  // A success code alone is not enough. With three items of which the second is refused, the call
  // returns S_FALSE, which still counts as success; errors[] then shows which one failed, and the
  // log reports 2 items added.
  const bool answered = SUCCEEDED(hr) && results && errors;
  int added = 0;
  for (size_t i = 0; i < count; ++i) {
    CKItem* item = items[i];
    if (answered && errors[i] >= 0) {
      item->SetAdded(results[i].hServer, results[i].vtCanonicalDataType, results[i].dwAccessRights);
      ++added;
    } else {
      // The item's own error when there is one, E_FAIL when the call succeeded without delivering
      // its arrays, otherwise the error of the whole call.
      const HRESULT error = answered ? errors[i] : (SUCCEEDED(hr) ? E_FAIL : hr);
      LogEvent(IDS_ADD_ITEM_FAILED, item->itemId.c_str(), name.c_str(), error);
      item->Reset(true);
    }
    // The server allocates blobs separately from the results array, so freeing the array would not
    // free them.
    if (results && results[i].pBlob) CoTaskMemFree(results[i].pBlob);
  }
  if (added > 0) LogEvent(IDS_ITEMS_ADDED, added, name.c_str());
}

void CKGroup::AddAllItems() {
  // Works on a copy of the list, whose entries stay in place, hence `true` for already listed.
  const std::vector<CKItem*> items = Items();
  AddItems(items, true);
}

void CKGroup::RemoveItems(std::span<CKItem* const> items, bool deleteRecords) {
  // With no connection there is nobody to ask: the records are deleted if wanted and otherwise
  // left as they are.
  if (!server->connected || !itemMgt) {
    if (deleteRecords) {
      for (CKItem* item : items) DeleteItem(item);
    }
    return;
  }
  const size_t count = items.size();
  if (count == 0) return;
  std::vector<OPCHANDLE> serverHandles(count);
  for (size_t i = 0; i < count; ++i) serverHandles[i] = items[i]->serverHandle;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = itemMgt->RemoveItems(static_cast<DWORD>(count), serverHandles.data(), errors.put());
  // Counted before the loop below, which may delete the records whose `valid` is read here.
  int failures = 0;
  if (SUCCEEDED(hr) && errors) {
    for (size_t i = 0; i < count; ++i) {
      if (errors[i] < 0 && items[i]->valid) ++failures;
    }
  }
  for (CKItem* item : items) {
    if (deleteRecords) {
      DeleteItem(item);
    } else {
      item->Reset(false);
    }
  }
  if (failures > 0) {
    LogEvent(IDS_REMOVE_ITEMS_FAILED, failures, static_cast<int>(count), name.c_str());
  } else {
    LogEvent(IDS_ITEMS_REMOVED, static_cast<int>(count), name.c_str());
  }
}

void CKGroup::RemoveAllItems(bool deleteRecords) {
  if (firstItem && itemMgt) {
    // Collected first, because RemoveItems may delete records and so change the list being walked.
    std::vector<CKItem*> collected;
    for (CKItem* item = firstItem; item; item = item->next) {
      if (!item->valid) continue;
      item->Reset(false);
      collected.push_back(item);
    }
    if (!collected.empty()) RemoveItems(collected, deleteRecords);
  } else if (!deleteRecords) {
    // The group left the server without item management: its items left it too.
    for (CKItem* item = firstItem; item; item = item->next) item->Reset(false);
  }
  // Also takes the records that were skipped above because they were not valid.
  if (deleteRecords) DeleteAllItems();
}

// The record's `active` changes only after the server has accepted the new state for this item, so
// a failed call leaves both as they were.
bool CKGroup::SetItemActive(CKItem* item, bool makeActive) {
  if (!itemMgt) return false;
  OPCHANDLE serverItem = item->serverHandle;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = itemMgt->SetActiveState(1, &serverItem, makeActive ? TRUE : FALSE, errors.put());
  const bool ok = SUCCEEDED(hr) && errors && errors[0] >= 0;
  if (ok) item->active = makeActive ? TRUE : FALSE;
  return ok;
}

void CKGroup::WriteRemoteValue(CKItem* item, std::string_view valueText) {
  if (!server->connected || !asyncIo2) return;
  const DWORD transactionId = GetTickCount();
  if (item->GetQualityText() == "No Value") {
    // Nothing sensible to write to an item without a live value; say so instead of writing.
    LogEvent(IDS_ASYNC20_WRITE_ADD_FAILED, item->itemId.c_str(), name.c_str(), E_FAIL);
    return;
  }
  com::Variant value;
  // The text is converted to the type the item delivers; a text that does not fit is logged and
  // not sent.
  if (!TextToVariant(valueText, item->GetEffectiveType(), value)) {
    LogEvent(IDS_WRITE_VALUE_UNMAPPED, item->itemId.c_str());
    return;
  }
  OPCHANDLE serverItem = item->serverHandle;
  DWORD cancelId = 0;
  com::TaskMem<HRESULT> errors;
  const HRESULT hr = asyncIo2->Write(1, &serverItem, value.get(), transactionId, &cancelId, errors.put());
  // Success means that the server accepted the request, not that the value has been written, since
  // the write is asynchronous.
  if (SUCCEEDED(hr)) {
    if (errors && errors[0] < 0) {
      LogEvent(IDS_ASYNC20_WRITE_ADD_FAILED, item->itemId.c_str(), name.c_str(), errors[0]);
    } else {
      writeFailures = 0;
    }
  } else {
    LogEvent(IDS_SYNC_WRITE_FAILED, item->itemId.c_str(), name.c_str(), hr);
    // Counts calls that failed as a whole. An accepted write sets the count back to 0, while an
    // error for the item alone leaves it as it is: fail, fail, item error, fail reaches 3 and
    // gives up the connection, but fail, fail, accepted, fail stands at 1.
    if (++writeFailures >= 3) {
      // The uplink's supervision sees the server as not connected and reconnects it.
      server->connected = false;
      writeFailures = 0;
    }
  }
}

}  // namespace opcclient
