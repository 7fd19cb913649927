// ServerConnection: one OPC DA server object, on this machine or another, with the interfaces a
// client uses and the shutdown notice advised.
#pragma once

#include <functional>
#include <string>

#include <windows.h>
#include <ocidl.h>

#include "idl/opccomn.h"
#include "idl/opcda.h"
#include "platform/com/com_ptr.h"

namespace opccli {

class ShutdownSink;

struct ServerStatus {
  OPCSERVERSTATE state = OPC_STATUS_FAILED;
  std::string vendor;  // UTF-8
  FILETIME startTime{};
  FILETIME currentTime{};
  FILETIME lastUpdateTime{};
  DWORD groupCount = 0;
  DWORD bandwidth = 0;
  WORD majorVersion = 0;
  WORD minorVersion = 0;
  WORD buildNumber = 0;
};

class ServerConnection {
 public:
  ServerConnection();
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Finds the class of `progId` (a ProgID or "{class ID}") and creates the server object on `node`
  // (empty: this machine). A ProgID on another machine is resolved by that machine's OPC server
  // list, since its registry is out of reach. `onShutdown` gets the reason of a shutdown request.
  HRESULT Connect(const std::string& progId, const std::string& node,
                  std::function<void(const std::string&)> onShutdown = nullptr);
  // Unadvises the shutdown notice and releases the server. Safe to call twice.
  void Disconnect();

  HRESULT GetStatus(ServerStatus* status) const;

  bool connected() const { return static_cast<bool>(server_); }
  const CLSID& clsid() const { return clsid_; }
  IOPCServer* server() const { return server_.get(); }
  // Null when the server does not offer browsing.
  IOPCBrowseServerAddressSpace* browser() const { return browser_.get(); }

  static HRESULT ResolveClsid(const std::string& progId, const std::string& node, CLSID* clsid);

 private:
  CLSID clsid_ = CLSID_NULL;
  com::ComPtr<IOPCServer> server_;
  com::ComPtr<IOPCCommon> common_;
  com::ComPtr<IConnectionPointContainer> connectionPoints_;
  com::ComPtr<IOPCBrowseServerAddressSpace> browser_;
  com::ComPtr<ShutdownSink> shutdownSink_;
  DWORD shutdownCookie_ = 0;
};

}  // namespace opccli
