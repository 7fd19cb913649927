/*
 * Finds an OPC server's class ID, creates the server on this or another machine and keeps the
 * interfaces it offers. Connect drops an earlier connection, resolves the ID, asks for the
 * interfaces in one activation and, if given a shutdown handler, tries to advise a sink for it.
 * Only IOPCServer is required; the other interface pointers may stay null. Disconnect undoes this
 * and also runs from the destructor.
 */
#include "tools/opccli/server_connection.h"

#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "tools/opccli/shutdown_sink.h"

namespace opccli {

ServerConnection::ServerConnection() = default;

ServerConnection::~ServerConnection() { Disconnect(); }

// A string starting with a brace is parsed as a class ID without asking the node. A program ID
// without a node is looked up on this machine; with a node, the OPC server list there does the
// lookup, since the program ID need not be registered here.
HRESULT ServerConnection::ResolveClsid(const std::string& progId, const std::string& node, CLSID* clsid) {
  *clsid = CLSID_NULL;
  const std::wstring wideProgId = text::ToWide(progId);
  if (!wideProgId.empty() && wideProgId.front() == L'{') return IIDFromString(wideProgId.c_str(), clsid);
  if (node.empty()) return CLSIDFromProgID(wideProgId.c_str(), clsid);

  std::wstring machine = text::ToWide(node);
  COSERVERINFO serverInfo{};
  serverInfo.pwszName = machine.data();
  MULTI_QI query{&IID_IOPCServerList, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(CLSID_OpcServerList, nullptr, CLSCTX_SERVER, &serverInfo, 1, &query);
  // The activation and the interface query report separately, so both results count.
  if (SUCCEEDED(hr)) hr = query.hr;
  if (FAILED(hr)) return hr;
  com::ComPtr<IOPCServerList> list;
  list.attach(static_cast<IOPCServerList*>(query.pItf));
  return list->CLSIDFromProgID(wideProgId.c_str(), clsid);
}

HRESULT ServerConnection::Connect(const std::string& progId, const std::string& node,
                                  std::function<void(const std::string&)> onShutdown) {
  Disconnect();
  HRESULT hr = ResolveClsid(progId, node, &clsid_);
  if (FAILED(hr)) return hr;

  std::wstring machine = text::ToWide(node);
  COSERVERINFO serverInfo{};
  serverInfo.pwszName = machine.data();
  MULTI_QI queries[] = {
      {&IID_IOPCServer, nullptr, S_OK},
      {&IID_IOPCCommon, nullptr, S_OK},
      {&IID_IConnectionPointContainer, nullptr, S_OK},
      {&IID_IOPCBrowseServerAddressSpace, nullptr, S_OK},
  };
  // Succeeds as soon as one interface came, with the missing ones left null. Asking for four at
  // once saves a remote server the round trips of separate queries.
  hr = CoCreateInstanceEx(clsid_, nullptr, node.empty() ? CLSCTX_SERVER : CLSCTX_REMOTE_SERVER,
                          node.empty() ? nullptr : &serverInfo, static_cast<DWORD>(std::size(queries)), queries);
  if (FAILED(hr)) return hr;
  // Every interface that came is ours to release, whether or not the server itself is usable.
  server_.attach(static_cast<IOPCServer*>(queries[0].pItf));
  common_.attach(static_cast<IOPCCommon*>(queries[1].pItf));
  connectionPoints_.attach(static_cast<IConnectionPointContainer*>(queries[2].pItf));
  browser_.attach(static_cast<IOPCBrowseServerAddressSpace*>(queries[3].pItf));
  if (!server_) {
    const HRESULT missing = FAILED(queries[0].hr) ? queries[0].hr : E_NOINTERFACE;
    Disconnect();
    return missing;
  }
  if (common_) common_->SetClientName(L"opccli");

  if (connectionPoints_ && onShutdown) {
    com::ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(connectionPoints_->FindConnectionPoint(IID_IOPCShutdown, point.put()))) {
      shutdownSink_ = com::Make<ShutdownSink>(std::move(onShutdown));
      // A server without a shutdown notice still serves us; we just are not told when it goes.
      if (FAILED(point->Advise(shutdownSink_->GetUnknown(), &shutdownCookie_))) {
        // Both are reset so that Disconnect finds nothing to unadvise.
        shutdownCookie_ = 0;
        shutdownSink_ = nullptr;
      }
    }
  }
  return S_OK;
}

// The shutdown sink goes first, because its connection point is looked up again through
// connectionPoints_. The members end null, so a repeated call does nothing.
void ServerConnection::Disconnect() {
  if (shutdownSink_) {
    shutdownSink_->Detach();
    if (connectionPoints_ && shutdownCookie_) {
      com::ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(connectionPoints_->FindConnectionPoint(IID_IOPCShutdown, point.put())))
        point->Unadvise(shutdownCookie_);
    }
    shutdownCookie_ = 0;
    shutdownSink_ = nullptr;
  }
  browser_ = nullptr;
  connectionPoints_ = nullptr;
  common_ = nullptr;
  server_ = nullptr;
}

HRESULT ServerConnection::GetStatus(ServerStatus* status) const {
  if (!server_) return E_UNEXPECTED;
  OPCSERVERSTATUS* raw = nullptr;
  const HRESULT hr = server_->GetStatus(&raw);
  // The server allocates the structure and the vendor string inside it separately, so each gets
  // its own owner. On failure `status` is left as it was.
  com::TaskMem<OPCSERVERSTATUS> owned(raw);
  if (FAILED(hr)) return hr;
  if (!raw) return E_POINTER;
  com::TaskMem<wchar_t> vendor(raw->szVendorInfo);
  status->state = raw->dwServerState;
  status->vendor = text::ToNarrow(raw->szVendorInfo);
  status->startTime = raw->ftStartTime;
  status->currentTime = raw->ftCurrentTime;
  status->lastUpdateTime = raw->ftLastUpdateTime;
  status->groupCount = raw->dwGroupCount;
  status->bandwidth = raw->dwBandWidth;
  status->majorVersion = raw->wMajorVersion;
  status->minorVersion = raw->wMinorVersion;
  status->buildNumber = raw->wBuildNumber;
  return hr;
}

}  // namespace opccli
