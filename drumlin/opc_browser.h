// COPCBrowser: IOPCBrowseServerAddressSpace over the host's tag list. There is no separate tree:
// branches and leaves are computed on each call by splitting tag names at the browse delimiter.
// Every QueryInterface for the browse interface on the server object makes a new browser, so
// each client browses from its own position. The browser holds the server object alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/server_lifetime.h"

class COPCBrowser : public com::ComObject<IOPCBrowseServerAddressSpace> {
 public:
  // A new browser at the root, holding a reference to `server`.
  static HRESULT Create(IUnknown* server, IOPCBrowseServerAddressSpace** out);

  explicit COPCBrowser(IUnknown* server) : server_(server) {}

  STDMETHODIMP QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
  STDMETHODIMP ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
  STDMETHODIMP BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                LPENUMSTRING* ppIEnumString) override;
  STDMETHODIMP GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override;
  STDMETHODIMP BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override;

  // The address-space rules on plain names, shared with the tests.
  static bool IsBranch(const std::vector<std::string>& names, const std::string& delimiter,
                       const std::string& path);
  static std::vector<std::string> Leaves(const std::vector<std::string>& names,
                                         const std::string& delimiter, const std::string& position);
  static std::vector<std::string> Branches(const std::vector<std::string>& names,
                                           const std::string& delimiter, const std::string& position);

 private:
  com::ServerProcessReference process_reference_;
  com::ComPtr<IUnknown> server_;
  std::mutex position_lock_;
  std::string position_;  // UTF-8, empty at the root; guarded by position_lock_
};
