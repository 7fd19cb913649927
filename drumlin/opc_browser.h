// COPCBrowser: IOPCBrowseServerAddressSpace over the host's tag list. There is no separate tree:
// branches and leaves are computed on each call by splitting tag names at the browse delimiter.
//
// It is a mixin of the object a client connects to (COPCClientConnection, one per client
// connection), not an object of its own: the browse position belongs to that connection, and
// the interface has the connection's identity. COM keeps one interface stub per object and
// interface, so a position of the shared server object would be moved by every remote client.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "idl/opcda.h"

class COPCBrowser : public IOPCBrowseServerAddressSpace {
 public:
  using Interface = IOPCBrowseServerAddressSpace;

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
  std::mutex position_lock_;
  std::string position_;  // UTF-8, empty at the root; guarded by position_lock_
};
