// AddressSpaceBrowser: walks a server's address space through IOPCBrowseServerAddressSpace.
#pragma once

#include <string>
#include <vector>

#include "idl/opcda.h"

namespace opccli {

// One node of a walk, in the order a tree is printed (a branch before what it holds).
struct BrowseEntry {
  int depth = 0;
  bool branch = false;
  std::string name;    // UTF-8, as the server names it at its level
  std::string itemId;  // leaves: the fully qualified item ID
};

class AddressSpaceBrowser {
 public:
  explicit AddressSpaceBrowser(IOPCBrowseServerAddressSpace* browser) : browser_(browser) {}

  HRESULT Organization(OPCNAMESPACETYPE* organization) const;
  // Every branch and leaf below the root. A flat address space gives its leaves at depth 0.
  HRESULT Walk(std::vector<BrowseEntry>* entries) const;
  // Every item ID of the address space.
  HRESULT ListItemIds(std::vector<std::string>* itemIds) const;

 private:
  HRESULT MoveToRoot() const;
  HRESULT Names(OPCBROWSETYPE type, std::vector<std::wstring>* names) const;
  HRESULT WalkBelow(int depth, std::vector<BrowseEntry>* entries) const;

  IOPCBrowseServerAddressSpace* browser_;
};

}  // namespace opccli
