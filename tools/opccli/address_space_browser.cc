/*
 * Lists a server's address space by moving the browse position that the server keeps for the
 * browser object and enumerating the names found there. Walk returns the tree; ListItemIds asks
 * for the flat list and falls back to the leaves of the same recursive walk. A hierarchical space
 * is browsed from the root, so both go there first, and every step down must be matched by a step
 * up or later names would be read at the wrong place.
 */
#include "tools/opccli/address_space_browser.h"

#include "platform/com/com_ptr.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"

namespace opccli {
namespace {

// A server whose branches lead back into themselves must not keep us walking forever.
constexpr int kMaxDepth = 32;
// More than kMaxDepth, so any depth WalkBelow reaches can be climbed out of.
constexpr int kMaxLevelsUp = 64;

}  // namespace

HRESULT AddressSpaceBrowser::Organization(OPCNAMESPACETYPE* organization) const {
  if (!browser_) return E_NOINTERFACE;
  return browser_->QueryOrganization(organization);
}

HRESULT AddressSpaceBrowser::MoveToRoot() const {
  // OPC 2.0 servers go to the root with an empty name; 1.0 servers only step up.
  if (SUCCEEDED(browser_->ChangeBrowsePosition(OPC_BROWSE_TO, L""))) return S_OK;
  for (int i = 0; i < kMaxLevelsUp; ++i) {
    // A refused step up means there is nothing above, so this failure is how the root is
    // recognised.
    if (FAILED(browser_->ChangeBrowsePosition(OPC_BROWSE_UP, L""))) return S_OK;
  }
  return E_FAIL;
}

HRESULT AddressSpaceBrowser::Names(OPCBROWSETYPE type, std::vector<std::wstring>* names) const {
  names->clear();
  com::ComPtr<IEnumString> list;
  const HRESULT hr = browser_->BrowseOPCItemIDs(type, L"", VT_EMPTY, 0, list.put());
  if (FAILED(hr)) return hr;
  if (!list) return S_OK;  // S_FALSE: nothing there
  for (;;) {
    LPOLESTR batch[64] = {};
    ULONG fetched = 0;
    const HRESULT next = list->Next(static_cast<ULONG>(std::size(batch)), batch, &fetched);
    if (FAILED(next)) return next;
    for (ULONG i = 0; i < fetched && i < std::size(batch); ++i) {
      com::TaskMem<wchar_t> name(batch[i]);
      if (name) names->emplace_back(name.get());
    }
    // Tested after the names are stored because the last batch may come with S_FALSE: 70 names can
    // arrive as 64 with S_OK, then 6 with S_FALSE. The zero test ends the loop for a server that
    // keeps answering S_OK with nothing.
    if (next != S_OK || fetched == 0) return S_OK;
  }
}

HRESULT AddressSpaceBrowser::WalkBelow(int depth, std::vector<BrowseEntry>* entries) const {
  std::vector<std::wstring> branches, leaves;
  HRESULT hr = Names(OPC_BRANCH, &branches);
  if (FAILED(hr)) return hr;
  for (const std::wstring& branch : branches) {
    entries->push_back({depth, true, text::ToNarrow(branch), {}});
    // Branches at depth 31 are still listed but not entered.
    if (depth + 1 >= kMaxDepth) continue;
    if (FAILED(browser_->ChangeBrowsePosition(OPC_BROWSE_DOWN, branch.c_str()))) continue;
    hr = WalkBelow(depth + 1, entries);
    // Steps up before looking at hr, so the position is restored whether or not the walk below
    // succeeded.
    if (FAILED(browser_->ChangeBrowsePosition(OPC_BROWSE_UP, L""))) return E_FAIL;  // lost our place
    if (FAILED(hr)) return hr;
  }
  // Leaves are read after the branches, back at this level's position, which GetItemID needs to
  // resolve a leaf's short name.
  hr = Names(OPC_LEAF, &leaves);
  if (FAILED(hr)) return hr;
  for (std::wstring& leaf : leaves) {
    com::TaskMem<wchar_t> itemId;
    const HRESULT idResult = browser_->GetItemID(leaf.data(), itemId.put());
    entries->push_back(
        {depth, false, text::ToNarrow(leaf), text::ToNarrow(SUCCEEDED(idResult) && itemId ? itemId.get() : leaf.c_str())});
  }
  return S_OK;
}

HRESULT AddressSpaceBrowser::Walk(std::vector<BrowseEntry>* entries) const {
  entries->clear();
  OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
  HRESULT hr = Organization(&organization);
  if (FAILED(hr)) return hr;
  if (organization == OPC_NS_FLAT) {
    std::vector<std::string> ids;
    hr = ListItemIds(&ids);
    for (std::string& id : ids) entries->push_back({0, false, id, id});
    return hr;
  }
  hr = MoveToRoot();
  if (FAILED(hr)) return hr;
  return WalkBelow(0, entries);
}

HRESULT AddressSpaceBrowser::ListItemIds(std::vector<std::string>* itemIds) const {
  itemIds->clear();
  if (!browser_) return E_NOINTERFACE;
  OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
  HRESULT hr = browser_->QueryOrganization(&organization);
  if (FAILED(hr)) return hr;
  if (organization == OPC_NS_HIERARCHIAL) {
    hr = MoveToRoot();
    if (FAILED(hr)) return hr;
  }
  std::vector<std::wstring> names;
  hr = Names(OPC_FLAT, &names);
  for (const std::wstring& name : names) itemIds->push_back(text::ToNarrow(name));
  // An error that came with an empty list is dropped here too, and the walk's result replaces it.
  // Names does not move the position, so the walk still starts at the root.
  if (organization == OPC_NS_FLAT || !itemIds->empty()) return hr;
  // Some hierarchical servers list nothing flat (it is optional for them): collect the leaves
  // of the tree instead.
  std::vector<BrowseEntry> entries;
  hr = WalkBelow(0, &entries);
  for (BrowseEntry& entry : entries) {
    if (!entry.branch) itemIds->push_back(std::move(entry.itemId));
  }
  return hr;
}

}  // namespace opccli
