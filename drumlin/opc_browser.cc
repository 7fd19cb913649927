/*
 * Lets a client walk the tag names as a hierarchy. ChangeBrowsePosition moves the position,
 * BrowseOPCItemIDs lists what lies directly below it, and GetItemID joins it to a leaf to give the
 * full item ID. Moves and listings read the tag list afresh, through static helpers that work on
 * plain strings and touch no member.
 */
#include "drumlin/opc_browser.h"

#include <set>

#include "platform/com/enumerator.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "drumlin/module.h"

namespace {
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

// The delimiter is appended before comparing, so that with "." the name "a.b.c" makes "a.b" a
// branch but "a.bc" does not. The root counts as a branch even when there are no tags.
bool COPCBrowser::IsBranch(const std::vector<std::string>& names, const std::string& delimiter,
                           const std::string& path) {
  if (path.empty()) return true;
  const std::string prefix = path + delimiter;
  for (const std::string& name : names) {
    if (StartsWith(name, prefix)) return true;
  }
  return false;
}

std::vector<std::string> COPCBrowser::Leaves(const std::vector<std::string>& names,
                                             const std::string& delimiter, const std::string& position) {
  std::vector<std::string> leaves;
  const std::string prefix = position.empty() ? std::string() : position + delimiter;
  for (const std::string& name : names) {
    if (!StartsWith(name, prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    // At position "a", "a.x" leaves "x" and is listed; "a.b.y" leaves "b.y", which still holds a
    // delimiter and so lies deeper.
    if (!rest.empty() && rest.find(delimiter) == std::string::npos) leaves.push_back(rest);
  }
  return leaves;
}

std::vector<std::string> COPCBrowser::Branches(const std::vector<std::string>& names,
                                               const std::string& delimiter, const std::string& position) {
  // Many tags can share a branch: "a.b.x" and "a.b.y" both yield "b" at position "a". The set
  // lists it once, and in sorted order.
  std::set<std::string> branches;
  const std::string prefix = position.empty() ? std::string() : position + delimiter;
  for (const std::string& name : names) {
    if (!StartsWith(name, prefix)) continue;
    size_t start = prefix.size();
    if (!position.empty()) {
      while (name.compare(start, delimiter.size(), delimiter) == 0) start += delimiter.size();
    }
    const size_t cut = name.find(delimiter, start);
    if (cut != std::string::npos && cut > start) branches.insert(name.substr(start, cut - start));
  }
  return {branches.begin(), branches.end()};
}

STDMETHODIMP COPCBrowser::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) {
  if (!pNameSpaceType) return E_INVALIDARG;
  *pNameSpaceType = OPC_NS_HIERARCHIAL;
  return S_OK;
}

STDMETHODIMP COPCBrowser::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) {
  Du_REZ::CModule& module = Du_REZ::CModule::Instance();
  const std::string delimiter = module.Delimiter();
  const std::string target = text::ToNarrow(szString);
  // Held across the check and the assignment, so concurrent moves cannot mix; a refused move
  // leaves the position as it was.
  std::lock_guard<std::mutex> lock(position_lock_);
  switch (dwBrowseDirection) {
    case OPC_BROWSE_UP: {
      if (position_.empty()) return E_FAIL;
      const size_t cut = position_.rfind(delimiter);
      // "a.b.c" becomes "a.b"; a position without a delimiter, such as "a", goes back to the root.
      position_ = cut == std::string::npos ? std::string() : position_.substr(0, cut);
      return S_OK;
    }
    case OPC_BROWSE_DOWN: {
      if (target.empty()) return E_INVALIDARG;
      const std::string candidate = position_.empty() ? target : position_ + delimiter + target;
      if (!IsBranch(module.Tags().Names(), delimiter, candidate)) return E_INVALIDARG;
      position_ = candidate;
      return S_OK;
    }
    // The target is a full path from the root, not relative to the position; an empty one returns
    // to the root.
    case OPC_BROWSE_TO: {
      if (!IsBranch(module.Tags().Names(), delimiter, target)) return E_INVALIDARG;
      position_ = target;
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

STDMETHODIMP COPCBrowser::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR, VARTYPE, DWORD,
                                           LPENUMSTRING* ppIEnumString) {
  if (!ppIEnumString) return E_POINTER;
  *ppIEnumString = nullptr;
  Du_REZ::CModule& module = Du_REZ::CModule::Instance();
  const std::string delimiter = module.Delimiter();
  std::string position;
  {
    // Works on a copy, so the lock is not held while names are split and the enumerator is built.
    std::lock_guard<std::mutex> lock(position_lock_);
    position = position_;
  }
  std::vector<std::string> found;
  if (dwBrowseFilterType == OPC_LEAF) {
    found = Leaves(module.Tags().Names(), delimiter, position);
  } else if (dwBrowseFilterType == OPC_BRANCH) {
    found = Branches(module.Tags().Names(), delimiter, position);
  }
  std::vector<std::wstring> wide;
  wide.reserve(found.size());
  for (const std::string& name : found) wide.push_back(text::ToWide(name));
  try {
    com::Make<com::EnumString>(std::move(wide), com::ProcessHold::kServer).copy_to(ppIEnumString);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP COPCBrowser::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) {
  if (!szItemDataID || !szItemID) return E_INVALIDARG;
  const std::string leaf = text::ToNarrow(szItemDataID);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(position_lock_);
    // Position "a.b" and leaf "c" give "a.b.c". The tag list is not consulted, so success does not
    // prove that such a tag exists.
    id = position_.empty() ? leaf : position_ + Du_REZ::CModule::Instance().Delimiter() + leaf;
  }
  *szItemID = com::CoTaskStrDup(text::ToWide(id));
  return *szItemID ? S_OK : E_OUTOFMEMORY;
}

// There are no access paths to offer: S_FALSE comes with a null enumerator, so callers must not
// use the pointer.
STDMETHODIMP COPCBrowser::BrowseAccessPaths(LPCWSTR, LPENUMSTRING* ppIEnumString) {
  if (ppIEnumString) *ppIEnumString = nullptr;
  return S_FALSE;
}
