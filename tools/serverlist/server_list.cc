/*
 * Answers a client's questions about registered server classes, one object per client creation.
 * Each query rejects null output pointers and clears the outputs before it reads the registry, so
 * a failed call leaves nothing stale behind. A failed allocation becomes E_OUTOFMEMORY, since a
 * bad_alloc must not cross the COM boundary.
 */
#include "tools/serverlist/server_list.h"

#include <new>
#include <optional>
#include <vector>

#include "platform/com/enumerator.h"
#include "platform/com/task_memory.h"
#include "tools/serverlist/class_registry.h"

namespace serverlist {
namespace {

struct GuidCopy {
  using Out = GUID;
  static GUID Copy(const GUID& g) { return g; }
};
using EnumGuid = com::CopyEnumerator<IEnumGUID, GUID, GuidCopy>;

constexpr ULONG kAnyCategory = static_cast<ULONG>(-1);

// Keeps two cases apart: nullopt stands for any category, an empty vector for a list that names
// none. A count of 0 gives the empty vector, even with a null `list`.
ClassRegistry::CategoryFilter Filter(ULONG count, const CATID* list) {
  if (count == kAnyCategory) return std::nullopt;
  return std::vector<GUID>(list, list + count);
}

}  // namespace

HRESULT ServerList::Create(ServerLife::Use use, REFIID iid, void** out) {
  auto* list = new (std::nothrow) ServerList(std::move(use));
  // Without an object `use` ends with this call, so the failure does not keep the process alive.
  if (!list) return E_OUTOFMEMORY;
  // Hold one reference across the query so a refused interface deletes the object.
  list->AddRef();
  const HRESULT hr = list->QueryInterface(iid, out);
  list->Release();
  return hr;
}

STDMETHODIMP ServerList::EnumClassesOfCategories(ULONG implementedCount, CATID implemented[],
                                                 ULONG requiredCount, CATID required[],
                                                 IEnumGUID** classes) {
  if (!classes) return E_INVALIDARG;
  *classes = nullptr;
  if (implementedCount == 0) return E_INVALIDARG;
  if (implementedCount != kAnyCategory && !implemented) return E_INVALIDARG;
  // Unlike the implemented list, the required one may be empty, and its pointer is then not looked
  // at: 0 with nullptr is a valid request.
  if (requiredCount != kAnyCategory && requiredCount != 0 && !required) return E_INVALIDARG;
  try {
    std::vector<CLSID> found = ClassRegistry::ClassesOfCategories(Filter(implementedCount, implemented),
                                                                  Filter(requiredCount, required));
    com::Make<EnumGuid>(std::move(found)).copy_to(classes);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP ServerList::GetClassDetails(REFCLSID clsid, LPOLESTR* progId, LPOLESTR* userType) {
  if (!progId || !userType) return E_INVALIDARG;
  *progId = nullptr;
  *userType = nullptr;
  try {
    const std::optional<std::wstring> type = ClassRegistry::UserTypeOf(clsid);
    const std::optional<std::wstring> name = ClassRegistry::ProgIdOf(clsid);
    // Both values must be found: a class with a user type but no ProgID is also answered as not
    // registered.
    if (!type || !name) return REGDB_E_CLASSNOTREG;
    // Both copies exist before either output is set, so the client gets two strings or none. After
    // detach they are the client's to free with CoTaskMemFree.
    com::TaskMem<wchar_t> progIdCopy(com::CoTaskStrDup(*name));
    com::TaskMem<wchar_t> userTypeCopy(com::CoTaskStrDup(*type));
    if (!progIdCopy || !userTypeCopy) return E_OUTOFMEMORY;
    *progId = progIdCopy.detach();
    *userType = userTypeCopy.detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP ServerList::CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  try {
    const std::optional<CLSID> found = ClassRegistry::ClassOfProgId(progId);
    if (!found) return CO_E_CLASSSTRING;  // what COM's own CLSIDFromProgID answers
    *clsid = *found;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace serverlist
