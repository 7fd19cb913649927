// ServerList: our stand-in for the OPC server-list object (IOPCServerList). On Windows the OPC
// Foundation's own server list is part of every OPC installation; under Wine it is missing, so
// the test prefix registers this one instead. Nothing a user installs ever registers it.
//
// Every answer comes straight from the registry (ClassRegistry), so what a client sees is exactly
// what the OPC servers registered: their component categories, ProgIDs and user types.
#pragma once

#include <windows.h>
#include <comcat.h>

#include "idl/opccomn.h"
#include "platform/com/com_object.h"
#include "tools/serverlist/server_life.h"

namespace serverlist {

class ServerList : public com::ComObject<IOPCServerList> {
 public:
  // A new server list that holds `use` while it lives, answering `iid` in `out`.
  static HRESULT Create(ServerLife::Use use, REFIID iid, void** out);

  // A count of (ULONG)-1 means "any category" as in ICatInformation; 0 implemented
  // categories is a caller error.
  STDMETHODIMP EnumClassesOfCategories(ULONG implementedCount, CATID implemented[], ULONG requiredCount,
                                       CATID required[], IEnumGUID** classes) override;
  STDMETHODIMP GetClassDetails(REFCLSID clsid, LPOLESTR* progId, LPOLESTR* userType) override;
  STDMETHODIMP CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) override;

 private:
  explicit ServerList(ServerLife::Use use) : use_(std::move(use)) {}

  ServerLife::Use use_;  // the server process lives while a client holds us
};

}  // namespace serverlist
