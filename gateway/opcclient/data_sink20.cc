/*
 * Receives the asynchronous callbacks of an OPC server and passes their results on to the client's
 * items. Data changes and completed reads share one path: check the arguments, log the completion,
 * then store value, quality and time stamp in each item. Completed writes carry no values and are
 * only logged, with an extra entry for each failed item. Groups and items are reached by handle
 * through callbacks, so no pointer to them is kept here.
 */
#include "gateway/opcclient/data_sink20.h"

#include <atomic>
#include <string>

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/message_ids.h"

namespace opcclient {
namespace {

// Counts the sinks that exist now; atomic so that sinks may be created and released on different
// threads.
std::atomic<long> g_liveSinks{0};

// Copies the name inside the callback so that it can be used after the callback has returned. The
// result stays empty if the callback does not run.
std::string GroupName(OPCHANDLE handle) {
  std::string name;
  CKGroup::WithGroup(handle, [&](CKGroup& group) { name = group.name; });
  return name;
}

// Every item gets its value whatever its own error; one item that cannot be updated does not
// stop the others.
void ApplyValues(DWORD count, const OPCHANDLE* items, const VARIANT* values, const WORD* qualities,
                 const FILETIME* timestamps) {
  // The arrays run in parallel: index i means the same item in all of them, and each must hold at
  // least count entries.
  for (DWORD i = 0; i < count; ++i) {
    CKItem::WithItem(items[i], [&](CKItem& item) {
      item.SetValueTime(values[i], qualities[i], timestamps[i]);
    });
  }
}

}  // namespace

IKDataSink20::IKDataSink20() { ++g_liveSinks; }
IKDataSink20::~IKDataSink20() { --g_liveSinks; }
long IKDataSink20::LiveCount() { return g_liveSinks; }

STDMETHODIMP IKDataSink20::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFromTable(iid, out);
}

STDMETHODIMP IKDataSink20::OnDataChange(DWORD transactionId, OPCHANDLE group, HRESULT,
                                        HRESULT masterError, DWORD count, OPCHANDLE* items,
                                        VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                        HRESULT* errors) {
  // An empty batch is refused like a null pointer. The errors array must be present although its
  // entries are not read.
  if (!group || !count || !items || !values || !qualities || !timestamps || !errors)
    return E_INVALIDARG;
  // Transaction 0 marks ordinary subscription updates, which are stored without a log entry; other
  // numbers belong to a refresh the client asked for.
  if (transactionId != 0) {
    LogEvent(IDS_ASYNC20_COMPLETED, transactionId, static_cast<int>(count),
             GroupName(group).c_str(), masterError);
  }
  ApplyValues(count, items, values, qualities, timestamps);
  return S_OK;
}

STDMETHODIMP IKDataSink20::OnReadComplete(DWORD transactionId, OPCHANDLE group, HRESULT,
                                          HRESULT masterError, DWORD count, OPCHANDLE* items,
                                          VARIANT* values, WORD* qualities, FILETIME* timestamps,
                                          HRESULT* errors) {
  if (!group || !count || !items || !values || !qualities || !timestamps || !errors)
    return E_INVALIDARG;
  // Unlike a data change, a read is logged whatever its transaction number.
  LogEvent(IDS_ASYNC20_COMPLETED, transactionId, static_cast<int>(count), GroupName(group).c_str(),
           masterError);
  ApplyValues(count, items, values, qualities, timestamps);
  return S_OK;
}

STDMETHODIMP IKDataSink20::OnWriteComplete(DWORD transactionId, OPCHANDLE group,
                                           HRESULT masterError, DWORD count, OPCHANDLE* items,
                                           HRESULT* errors) {
  if (!group || !count || !items || !errors) return E_INVALIDARG;
  LogEvent(IDS_ASYNC20_WRITE_COMPLETED, transactionId, static_cast<int>(count),
           GroupName(group).c_str(), masterError);
  for (DWORD i = 0; i < count; ++i) {
    // Failure codes are negative as HRESULTs, so S_OK and other success codes such as S_FALSE are
    // passed over.
    if (errors[i] >= 0) continue;
    std::string itemId;
    // The ID is copied out first and logged after the callback has ended; it stays empty if the
    // callback does not run.
    CKItem::WithItem(items[i], [&](CKItem& item) { itemId = item.itemId; });
    LogEvent(IDS_ASYNC20_WRITE_ITEM_FAILED, itemId.c_str(), transactionId, errors[i]);
  }
  return S_OK;
}

STDMETHODIMP IKDataSink20::OnCancelComplete(DWORD, OPCHANDLE) { return S_OK; }

}  // namespace opcclient
