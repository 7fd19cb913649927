/*
 * Creates, finds, lists and removes the groups that the clients share, and answers status and
 * locale queries. Two maps under server_lock_ hold the groups: one from handle to group, owning
 * one reference each, and one from name to handle; a group enters and leaves both within one hold
 * of the lock. AddGroup builds and configures a group before publishing it in the maps and
 * subscribing it to the data manager. RemoveGroup and the destructor go the other way: out of the
 * maps first, then MarkRemoved, then the map's reference is released.
 */
#include "drumlin/opc_server.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "idl/opcerror.h"
#include "platform/com/enumerator.h"
#include "platform/com/task_memory.h"
#include "platform/text/text_convert.h"
#include "drumlin/module.h"
#include "drumlin/opc_group.h"

namespace {
constexpr LCID kLocaleSystemDefault = 0x800;
constexpr LCID kLocaleAlternative = 0x10019;

FILETIME Now() {
  FILETIME now;
  CoFileTimeNow(&now);
  return now;
}
}  // namespace

// The state stays OPC_STATUS_NOCONFIG until SetServerState changes it. Nothing here updates the
// bandwidth or version fields afterwards, so clients keep seeing the values set below.
COPCServer::COPCServer() : shutdown_point_(AddConnectionPoint(IID_IOPCShutdown, com::ProcessHold::kServer)) {
  status_.ftStartTime = Now();
  status_.dwServerState = OPC_STATUS_NOCONFIG;
  status_.dwBandWidth = 0xFFFFFFFF;
  status_.wMajorVersion = 2;
  status_.wMinorVersion = 0;
  status_.wBuildNumber = 0;
}

COPCServer::~COPCServer() {
  // Groups that clients still hold live on, but nothing reaches them any more.
  std::map<OPCHANDLE, COPCGroup*> groups;
  {
    thread::CCritSectLocker lock(server_lock_);
    // Swapping the map out lets the loop below run without server_lock_, because MarkRemoved
    // closes a group's timer and no lock may be held while that happens.
    groups.swap(groups_);
    group_names_.clear();
  }
  for (auto& [handle, group] : groups) {
    // MarkRemoved has to come before Release: the group may outlive this object, and it must leave
    // the data manager while that member still exists.
    group->MarkRemoved();
    group->Release();
  }
  shutdown_point_.UnadviseAll();
}

// IOPCServer --------------------------------------------------------------------------------

STDMETHODIMP COPCServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                  OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                  DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                  REFIID riid, LPUNKNOWN* ppUnk) {
  // Cleared ahead of every check so that a failing call never leaves the client with a stale
  // pointer.
  if (ppUnk) *ppUnk = nullptr;
  if (!ppUnk) return E_INVALIDARG;
  // Held to the end of the method, so the duplicate check and the insertion are one step: two
  // clients adding the same name at once cannot both succeed.
  thread::CCritSectLocker lock(server_lock_);
  const std::string name = text::ToNarrow(szName);
  if (group_names_.count(name)) return OPC_E_DUPLICATENAME;
  if (pPercentDeadband && (*pPercentDeadband < 0.0f || *pPercentDeadband > 100.0f)) return E_INVALIDARG;
  if (name.empty()) return E_INVALIDARG;

  com::ComPtr<COPCGroup> group;
  // An exception must not cross the COM boundary, so a failed construction becomes an HRESULT.
  try {
    group = com::Make<COPCGroup>(name, pPercentDeadband ? *pPercentDeadband : 0.0f, dwLCID);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  DWORD revised = 0;
  // Applies the remaining settings and reports the rate the group really took. pTimeBias and
  // pPercentDeadband are passed on as they came, null included.
  const HRESULT state = group->SetState(&dwRequestedUpdateRate, &revised, &bActive, pTimeBias,
                                        pPercentDeadband, &dwLCID, &hClientGroup);
  if (FAILED(state)) {
    // The group is in neither map yet, so closing it is enough; the ComPtr drops its reference on
    // return.
    group->MarkRemoved();
    return state;
  }
  if (pRevisedUpdateRate) *pRevisedUpdateRate = revised;
  // A successful query gives the client a reference of its own, separate from the one the map is
  // about to take.
  if (FAILED(group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk))) || !*ppUnk) {
    *ppUnk = nullptr;
    group->MarkRemoved();
    return E_NOINTERFACE;
  }
  // The number is taken after the last step that can refuse the group, so a refused AddGroup uses
  // up no handle.
  const OPCHANDLE handle = next_group_handle_++;
  group->SetServerHandle(handle);
  group_names_.emplace(name, handle);
  // detach hands the ComPtr's reference to the map without changing the count; RemoveGroup or the
  // destructor releases it. The ComPtr is empty from here on, which is why the next lines reach
  // the group through the map.
  groups_.emplace(handle, group.detach());
  if (phServerGroup) *phServerGroup = handle;
  groups_[handle]->Advise(&data_manager_);
  // A changed rate is still a success: if 50 ms was asked for and SetState made it 100, the group
  // exists and the client gets OPC_S_UNSUPPORTEDRATE.
  return revised == dwRequestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

STDMETHODIMP COPCServer::GetErrorString(HRESULT, LCID, LPWSTR* ppString) {
  if (ppString) *ppString = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP COPCServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) {
  if (!ppUnk) return E_INVALIDARG;
  *ppUnk = nullptr;
  const std::string name = text::ToNarrow(szName);
  if (name.empty()) return E_INVALIDARG;
  thread::CCritSectLocker lock(server_lock_);
  auto found = group_names_.find(name);
  if (found == group_names_.end()) return E_FAIL;
  auto group = groups_.find(found->second);
  if (group == groups_.end()) return E_FAIL;
  // Still under server_lock_, so RemoveGroup cannot release the map's reference before the client
  // has its own.
  if (FAILED(group->second->QueryInterface(riid, reinterpret_cast<void**>(ppUnk))) || !*ppUnk) {
    *ppUnk = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

STDMETHODIMP COPCServer::GetStatus(OPCSERVERSTATUS** ppServerStatus) {
  if (!ppServerStatus) return E_INVALIDARG;
  *ppServerStatus = nullptr;
  auto* status = com::CoTaskAlloc<OPCSERVERSTATUS>(1);
  if (!status) return E_OUTOFMEMORY;
  {
    // The copy and the group count come from one hold of the lock, so they belong to the same
    // moment. The block and its vendor string are task memory that the client frees.
    thread::CCritSectLocker lock(server_lock_);
    *status = status_;
    status->dwGroupCount = static_cast<DWORD>(groups_.size());
  }
  status->ftCurrentTime = Now();
  status->szVendorInfo = com::CoTaskStrDup(text::ToWide(Du_REZ::CModule::Instance().Vendor()));
  *ppServerStatus = status;
  return S_OK;
}

STDMETHODIMP COPCServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) {
  COPCGroup* group = nullptr;
  {
    thread::CCritSectLocker lock(server_lock_);
    auto found = groups_.find(hServerGroup);
    if (found == groups_.end()) return E_FAIL;
    group = found->second;
    // Erasing under the lock makes the removal happen once: a second call with the same handle
    // finds nothing and returns E_FAIL.
    groups_.erase(found);
    // The name map is keyed by name, so the entry is searched for by its handle; each group has
    // one entry.
    for (auto it = group_names_.begin(); it != group_names_.end(); ++it) {
      if (it->second == hServerGroup) {
        group_names_.erase(it);
        break;
      }
    }
  }
  // Runs after the lock is dropped, since it stops the group's timer, and a client callback on
  // that thread may itself be calling into the server.
  group->MarkRemoved();
  const ULONG left = group->Release();
  // bForce affects the return code alone. The group is closed either way, and references still
  // held by clients keep just the dead object alive.
  return left > 0 && !bForce ? OPC_S_INUSE : S_OK;
}

STDMETHODIMP COPCServer::CreateGroupEnumerator(OPCENUMSCOPE, REFIID riid, LPUNKNOWN* ppUnk) {
  if (!ppUnk) return E_INVALIDARG;
  *ppUnk = nullptr;
  const bool unknowns = IsEqualIID(riid, IID_IEnumUnknown);
  if (!unknowns && !IsEqualIID(riid, IID_IEnumString)) return E_INVALIDARG;
  std::vector<com::ComPtr<IUnknown>> groups;
  std::vector<std::wstring> names;
  {
    thread::CCritSectLocker lock(server_lock_);
    for (const auto& [handle, group] : groups_) groups.emplace_back(group->GetUnknown());
    std::map<OPCHANDLE, std::wstring> by_handle;  // names in group-handle order, as the groups
    // group_names_ is sorted by name, so it is re-sorted by handle: with "B" as handle 1 and "A"
    // as handle 2, the names come out as B, A.
    for (const auto& [name, handle] : group_names_) by_handle.emplace(handle, text::ToWide(name));
    for (auto& [handle, name] : by_handle) names.push_back(std::move(name));
  }
  const bool empty = groups.empty();
  try {
    if (unknowns) {
      com::Make<com::EnumUnknown>(std::move(groups), com::ProcessHold::kServer)
          .copy_to(reinterpret_cast<IEnumUnknown**>(ppUnk));
    } else {
      com::Make<com::EnumString>(std::move(names), com::ProcessHold::kServer)
          .copy_to(reinterpret_cast<IEnumString**>(ppUnk));
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  // With no groups the client still receives a valid, empty enumerator along with S_FALSE. The
  // scope argument has no influence on the result.
  return empty ? S_FALSE : S_OK;
}

// IOPCCommon --------------------------------------------------------------------------------

STDMETHODIMP COPCServer::SetLocaleID(LCID dwLcid) {
  // Accepts exactly the two locales that QueryAvailableLocaleIDs reports; keep both places in
  // step. AddGroup does not consult this setting, as each group gets its own locale from the
  // caller.
  if (dwLcid != kLocaleSystemDefault && dwLcid != kLocaleAlternative) return E_INVALIDARG;
  locale_ = dwLcid;
  return S_OK;
}

STDMETHODIMP COPCServer::GetLocaleID(LCID* pdwLcid) {
  if (!pdwLcid) return E_INVALIDARG;
  *pdwLcid = locale_;
  return S_OK;
}

STDMETHODIMP COPCServer::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) {
  if (!pdwCount || !pdwLcid) return E_INVALIDARG;
  *pdwCount = 0;
  *pdwLcid = com::CoTaskAlloc<LCID>(2);
  if (!*pdwLcid) return E_OUTOFMEMORY;
  (*pdwLcid)[0] = kLocaleSystemDefault;
  (*pdwLcid)[1] = kLocaleAlternative;
  *pdwCount = 2;
  return S_OK;
}

STDMETHODIMP COPCServer::GetErrorString(HRESULT, LPWSTR* ppString) {
  if (ppString) *ppString = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP COPCServer::SetClientName(LPCWSTR szName) {
  std::lock_guard<std::mutex> lock(client_name_lock_);
  client_name_ = text::ToNarrow(szName);
  return S_OK;
}

// IOPCItemProperties --------------------------------------------------------------------------

STDMETHODIMP COPCServer::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                                  LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) {
  // The three item property methods null their outputs before failing, so a client that frees them
  // regardless does no harm.
  std::printf("QueryAvailableProperties [%s]\n", text::ToNarrow(szItemID).c_str());
  if (pdwCount) *pdwCount = 0;
  if (ppPropertyIDs) *ppPropertyIDs = nullptr;
  if (ppDescriptions) *ppDescriptions = nullptr;
  if (ppvtDataTypes) *ppvtDataTypes = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP COPCServer::GetItemProperties(LPWSTR szItemID, DWORD, DWORD*, VARIANT** ppvData,
                                           HRESULT** ppErrors) {
  std::printf("GetItemProperties [%s]\n", text::ToNarrow(szItemID).c_str());
  if (ppvData) *ppvData = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP COPCServer::LookupItemIDs(LPWSTR szItemID, DWORD, DWORD*, LPWSTR** ppszNewItemIDs,
                                       HRESULT** ppErrors) {
  std::printf("LookupItemIDs [%s]\n", text::ToNarrow(szItemID).c_str());
  if (ppszNewItemIDs) *ppszNewItemIDs = nullptr;
  if (ppErrors) *ppErrors = nullptr;
  return E_NOTIMPL;
}

// For the library ---------------------------------------------------------------------------

void COPCServer::FireShutdown(const std::wstring& reason) {
  shutdown_point_.ForEachSink<IOPCShutdown>([&](IOPCShutdown* sink) {
    // An exception from one sink is swallowed here so that the remaining clients still get their
    // shutdown request.
    try {
      sink->ShutdownRequest(reason.c_str());
    } catch (...) {
    }
  });
}

void COPCServer::SetServerState(OPCSERVERSTATE state) {
  thread::CCritSectLocker lock(server_lock_);
  status_.dwServerState = state;
}

size_t COPCServer::GroupCount() {
  thread::CCritSectLocker lock(server_lock_);
  return groups_.size();
}

LONG COPCServer::ClientHeldObjects() {
  // Under the server lock no group enters or leaves the map, and a group in it cannot go, so the
  // groups found here are all in the count read here.
  thread::CCritSectLocker lock(server_lock_);
  LONG own = 1;  // this object
  for (const auto& [handle, group] : groups_) {
    group->AddRef();
    // The count can be read only from what Release returns, hence the AddRef before it. Example:
    // one server, two groups, two connections and one enumerator make 6; if one group is held by
    // the map alone, own is 2 and the result is 4.
    if (group->Release() == 1) ++own;  // only the map holds it
  }
  return std::max<LONG>(0, com::ServerLifetime::Count() - own);
}
