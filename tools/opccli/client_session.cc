/*
 * Carries out one run against an OPC server: connects, prints what the options ask for, and
 * reduces the failures to one exit code. A failed step after connecting prints its error and sets
 * one of three flags, which Result ranks at the end, so the later steps still get their turn.
 * RunGroup owns the group and the callback sink for as long as reading, writing and listening
 * last. The sink serves both data changes and write completions, and the stop event links
 * RequestStop to the wait in Listen.
 */
#include "tools/opccli/client_session.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "idl/opcerror.h"
#include "tools/opccli/address_space_browser.h"
#include "tools/opccli/data_callback_sink.h"
#include "tools/opccli/group_subscription.h"
#include "tools/opccli/server_connection.h"
#include "tools/opccli/value_text.h"

namespace opccli {
namespace {

const char* StateName(OPCSERVERSTATE state) {
  switch (state) {
    case OPC_STATUS_RUNNING: return "running";
    case OPC_STATUS_FAILED: return "failed";
    case OPC_STATUS_NOCONFIG: return "no configuration";
    case OPC_STATUS_SUSPENDED: return "suspended";
    case OPC_STATUS_TEST: return "test";
  }
  return "unknown";
}

std::string AccessText(DWORD rights) {
  const bool read = rights & OPC_READABLE, write = rights & OPC_WRITEABLE;
  return read && write ? "read/write" : read ? "read" : write ? "write" : "none";
}

std::string GuidText(const GUID& guid) {
  // The braced text of a GUID is 38 characters and a terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return std::string(text, text + wcslen(text));  // a GUID is ASCII
}

}  // namespace

// The event is manual-reset and starts unsignalled. Once set it stays set, so a stop requested
// before Listen is reached is not lost.
ClientSession::ClientSession(const ClientOptions& options, ConsoleOutput& output)
    : options_(options), output_(output), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ClientSession::~ClientSession() {
  if (stop_) CloseHandle(stop_);
}

void ClientSession::RequestStop() {
  if (stop_) SetEvent(stop_);
}

ExitCode ClientSession::Run() {
  ServerConnection connection;
  // A shutdown notice only sets the stop event. Listen is what waits on it, so a step already
  // running is not cut short.
  const HRESULT hr = connection.Connect(options_.progId, options_.node, [this](const std::string& reason) {
    output_.Line("shutdown: " + reason);
    RequestStop();
  });
  if (FAILED(hr)) {
    output_.ErrorLine("cannot connect to '" + options_.progId + "'" +
                      (options_.node.empty() ? "" : " on " + options_.node) + ": " + FormatResult(hr));
    return ExitCode::kCannotConnect;
  }
  if (options_.status) PrintStatus(connection);
  if (options_.browse != ClientOptions::Browse::kNone) Browse(connection);
  // GroupItems includes the items named only by writes, so a write alone is enough to create the
  // group.
  if (!options_.GroupItems().empty()) RunGroup(connection);
  connection.Disconnect();
  return Result();
}

// The order of the tests is the ranking. A run with a failed status call and an unreadable item
// returns kItemError (11), and a failed write as well makes it kWriteFailed (12).
ExitCode ClientSession::Result() const {
  if (writeFailed_) return ExitCode::kWriteFailed;
  if (itemError_) return ExitCode::kItemError;
  if (serverError_) return ExitCode::kServerError;
  return ExitCode::kOk;
}

void ClientSession::PrintStatus(const ServerConnection& connection) {
  ServerStatus status;
  const HRESULT hr = connection.GetStatus(&status);
  if (FAILED(hr)) {
    output_.ErrorLine("GetStatus failed: " + FormatResult(hr));
    serverError_ = true;
    return;
  }
  output_.Line("server: " + options_.progId + " " + GuidText(connection.clsid()));
  output_.Line(std::string("state: ") + StateName(status.state));
  output_.Line("vendor: " + status.vendor);
  output_.Line("version: " + std::to_string(status.majorVersion) + "." + std::to_string(status.minorVersion) + "." +
               std::to_string(status.buildNumber));
  output_.Line("start time: " + FormatTimestamp(status.startTime));
  output_.Line("current time: " + FormatTimestamp(status.currentTime));
  output_.Line("last update: " + FormatTimestamp(status.lastUpdateTime));
  output_.Line("groups: " + std::to_string(status.groupCount));
  output_.Line("bandwidth: " + (status.bandwidth == 0xFFFFFFFF ? std::string("unknown")
                                                                 : std::to_string(status.bandwidth) + "%"));
}

void ClientSession::Browse(const ServerConnection& connection) {
  if (!connection.browser()) {
    output_.ErrorLine("the server does not offer browsing (IOPCBrowseServerAddressSpace)");
    serverError_ = true;
    return;
  }
  AddressSpaceBrowser browser(connection.browser());
  if (options_.browse == ClientOptions::Browse::kFlat) {
    std::vector<std::string> ids;
    const HRESULT hr = browser.ListItemIds(&ids);
    // Printed before hr is looked at, so a listing that broke off midway still shows what was
    // found.
    for (const std::string& id : ids) output_.Line("item " + id);
    if (FAILED(hr)) {
      output_.ErrorLine("browsing failed: " + FormatResult(hr));
      serverError_ = true;
    }
    return;
  }
  std::vector<BrowseEntry> entries;
  const HRESULT hr = browser.Walk(&entries);
  for (const BrowseEntry& entry : entries) {
    const std::string indent(static_cast<size_t>(entry.depth) * 2, ' ');
    if (entry.branch) {
      output_.Line(indent + "branch " + entry.name);
    } else if (entry.name == entry.itemId) {
      // A flat server's entries carry the same text as name and item ID, and it is printed once.
      output_.Line(indent + "item " + entry.name);
    } else {
      output_.Line(indent + "item " + entry.name + " (" + entry.itemId + ")");
    }
  }
  if (FAILED(hr)) {
    output_.ErrorLine("browsing failed: " + FormatResult(hr));
    serverError_ = true;
  }
}

void ClientSession::RunGroup(ServerConnection& connection) {
  GroupSubscription group(connection.server());
  DWORD revisedRate = 0;
  HRESULT hr = group.Create(options_.groupName, options_.updateRateMs, &revisedRate);
  if (FAILED(hr)) {
    output_.ErrorLine("cannot add group '" + options_.groupName + "': " + FormatResult(hr));
    serverError_ = true;
    return;
  }
  output_.Line("group " + options_.groupName + ": update rate " + std::to_string(revisedRate) + " ms" +
               (hr == OPC_S_UNSUPPORTEDRATE ? " (requested " + std::to_string(options_.updateRateMs) + " ms)" : ""));

  hr = group.AddItems(options_.GroupItems());
  // A copy of the IDs in group order for the callback to keep. An item's position in this order is
  // its client handle, here as in ReadItems and WriteItems.
  std::vector<std::string> itemIds;
  for (const GroupItem& item : group.items()) {
    itemIds.push_back(item.itemId);
    if (item.added()) {
      output_.Line("added " + item.itemId + " type=" + FormatType(item.canonicalType) +
                   " access=" + AccessText(item.accessRights));
    } else {
      output_.ErrorLine("cannot add item '" + item.itemId + "': " + FormatResult(item.error));
      itemError_ = true;
    }
  }
  // Items refused one by one are already counted as item errors above. This covers a call that
  // failed without leaving any item to report.
  if (FAILED(hr) && group.items().empty()) serverError_ = true;

  const bool printChanges = options_.listenSeconds > 0;
  // An asynchronous write reports its outcome through the sink, so it needs the subscription even
  // when no changes are to be printed.
  const bool asyncWrites = !options_.writes.empty() && !options_.syncWrite;
  com::ComPtr<DataCallbackSink> sink;
  if (printChanges || asyncWrites) {
    sink = com::Make<DataCallbackSink>([this, itemIds, printChanges](const ItemValue& value) {
      // A sink made only for writes may still be given data changes; they are dropped here.
      if (!printChanges) return;
      // The handle comes back from the server, so it is checked before it indexes the list. An
      // unknown handle 7 is printed as "#7".
      const std::string id =
          value.clientHandle < itemIds.size() ? itemIds[value.clientHandle] : "#" + std::to_string(value.clientHandle);
      if (FAILED(value.error)) {
        output_.Line("change " + id + " error " + FormatResult(value.error));
      } else {
        output_.Line("change " + id + " = " + FormatValue(*value.value.get()) +
                     " quality=" + FormatQuality(value.quality) + " time=" + FormatTimestamp(value.timestamp));
      }
    });
    hr = group.Subscribe(sink.get());
    if (FAILED(hr)) {
      output_.ErrorLine("cannot subscribe to data changes (IOPCDataCallback): " + FormatResult(hr));
      // Without a subscription the listening is lost, which is an error. Writes alone are not
      // failed by it: the null sink makes WriteItems use the synchronous call.
      if (printChanges) serverError_ = true;
      // The callback captures this, and a reference-counted sink can outlive our pointer to it, so
      // it is detached before the pointer is dropped.
      sink->Detach();
      sink = nullptr;
    }
  }

  // The subscription is already in place, so change lines may appear among the read and write
  // results.
  if (options_.read) ReadItems(group);
  if (!options_.writes.empty()) WriteItems(group, sink.get());
  if (printChanges && sink) Listen();

  if (sink) sink->Detach();
  group.Remove();
}

void ClientSession::ReadItems(GroupSubscription& group) {
  std::vector<ItemValue> values;
  const HRESULT hr = group.Read(options_.readFromCache ? OPC_DS_CACHE : OPC_DS_DEVICE, &values);
  // A read that fails as a whole counts as an item error, so it ends in exit code 11 rather than
  // 13.
  if (FAILED(hr)) {
    output_.ErrorLine("read failed: " + FormatResult(hr));
    itemError_ = true;
    return;
  }
  for (const ItemValue& value : values) {
    const std::string& id = group.items().at(value.clientHandle).itemId;
    if (FAILED(value.error)) {
      output_.ErrorLine("cannot read '" + id + "': " + FormatResult(value.error));
      itemError_ = true;
      continue;
    }
    output_.Line("read " + id + " = " + FormatValue(*value.value.get()) + " quality=" + FormatQuality(value.quality) +
                 " time=" + FormatTimestamp(value.timestamp));
  }
}

// Works in three steps: turn each requested write into a typed value, send them in one call, then
// print one line per write. The lists errors and unconfirmed run parallel to writes, not to the
// options, because requests refused in the first step never enter it. A null sink means
// synchronous writing.
void ClientSession::WriteItems(GroupSubscription& group, DataCallbackSink* sink) {
  std::vector<ItemWrite> writes;
  for (const auto& [id, text] : options_.writes) {
    const auto& items = group.items();
    // GroupItems adds each written ID only once, so an item written twice is found at the same
    // position both times.
    const auto found = std::find_if(items.begin(), items.end(), [&](const GroupItem& i) { return i.itemId == id; });
    if (found == items.end() || !found->added()) {
      output_.ErrorLine("cannot write '" + id + "': the item could not be added");
      writeFailed_ = true;
      continue;
    }
    ItemWrite write;
    write.clientHandle = static_cast<OPCHANDLE>(found - items.begin());
    // The text is parsed as the type the server reported when the item was added, so a value that
    // does not fit is refused here and never sent.
    const HRESULT parsed = ParseValue(text, found->canonicalType, write.value.put());
    if (FAILED(parsed)) {
      output_.ErrorLine("cannot write '" + text + "' to '" + id + "' (" + FormatType(found->canonicalType) +
                        "): " + FormatResult(parsed));
      writeFailed_ = true;
      continue;
    }
    writes.push_back(std::move(write));
  }
  // Nothing is left to send. Each refused write has already set writeFailed_.
  if (writes.empty()) return;

  bool async = !options_.syncWrite && sink;
  if (async && !group.HasAsyncIO()) {
    output_.ErrorLine("the server has no OPC 2.0 asynchronous write; writing synchronously");
    async = false;
  }
  std::vector<HRESULT> errors;
  // Writes the server took but did not complete in time: they may or may not have happened.
  std::vector<bool> unconfirmed(writes.size(), false);
  HRESULT hr;
  const DWORD transactionId = GetCurrentProcessId();  // echoed by the server's completion
  std::string completion;  // how the asynchronous write ended, for each item's line
  if (async) {
    DWORD cancelId = 0;
    hr = group.WriteAsync(writes, transactionId, &errors, &cancelId);
    // Items refused at once are not in the completion; the rest wait for it.
    bool anyPending = false;
    for (HRESULT e : errors) anyPending |= SUCCEEDED(e);
    if (SUCCEEDED(hr) && anyPending) {
      WriteCompletion done;
      if (!sink->WaitForWriteComplete(transactionId, kWriteCompleteTimeoutMs, &done)) {
        // Only writes the server accepted are in doubt; the ones it refused at once keep their own
        // error.
        for (size_t i = 0; i < writes.size(); ++i) unconfirmed[i] = SUCCEEDED(errors[i]);
      } else {
        output_.Line("write transaction " + std::to_string(transactionId) + " (cancel ID " +
                     std::to_string(cancelId) + ") completed: " + std::to_string(done.items.size()) +
                     " item(s), " + (done.masterError == S_OK ? "all ok" : "some failed"));
        completion = " (transaction " + std::to_string(transactionId) + ")";
        for (size_t i = 0; i < writes.size(); ++i) {
          // Say three writes are sent, the second is refused at once and the completion names only
          // the first. The first takes its outcome from the completion, the second keeps its
          // refusal, and the third becomes E_FAIL.
          if (FAILED(errors[i])) continue;
          errors[i] = E_FAIL;  // an item the completion leaves out did not complete
          // Matched by handle, not by position, as the completion may hold fewer items than were
          // sent. Two writes to one item share a handle, so both take the last outcome listed for
          // it.
          for (const WriteOutcome& outcome : done.items) {
            if (outcome.clientHandle == writes[i].clientHandle) errors[i] = outcome.error;
          }
        }
      }
    }
  } else {
    hr = group.WriteSync(writes, &errors);
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    const std::string& id = group.items().at(writes[i].clientHandle).itemId;
    const std::string what = id + " = " + FormatValue(*writes[i].value.get());
    // The error is tested before unconfirmed. An unconfirmed write still holds the success code
    // from its acceptance and would otherwise be printed as ok.
    if (FAILED(errors[i])) {
      output_.ErrorLine("write " + what + " failed: " + FormatResult(errors[i]) + completion);
      writeFailed_ = true;
    } else if (unconfirmed[i]) {
      output_.ErrorLine("write " + what + " failed: no completion from the server within " +
                        std::to_string(kWriteCompleteTimeoutMs / 1000) + " s");
      writeFailed_ = true;
    } else {
      output_.Line("write " + what + ": ok" + completion);
    }
  }
  if (FAILED(hr)) writeFailed_ = true;
}

void ClientSession::Listen() {
  const double ms = options_.listenSeconds * 1000.0;
  // INFINITE itself would wait without end, so the longest wait is one millisecond less. The
  // comparison is made in double because converting a value too large for a DWORD is undefined.
  // Five seconds gives 5000.
  const DWORD timeout = ms >= static_cast<double>(INFINITE - 1) ? INFINITE - 1 : static_cast<DWORD>(ms);
  // Returns when the time is up or the event is set, and the caller goes on to clean up in the
  // same way for both.
  WaitForSingleObject(stop_, timeout);
}

}  // namespace opccli
