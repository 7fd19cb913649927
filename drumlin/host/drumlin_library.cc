#include "drumlin/host/drumlin_library.h"

#include <vector>

namespace drumlin_host {

std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      std::wstring full(path.data(), length);
      const std::size_t slash = full.find_last_of(L"\\/");
      return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
    }
    path.resize(path.size() * 2);  // truncated: a longer path
  }
}

bool CDrumlinLibrary::LoadFrom(const std::wstring& folder, const char** error) {
  if (folder.empty()) {
    *error = "Failed load Drumlin.dll";
    return false;
  }
  const std::wstring path = folder + L"\\" + DRUMLIN_DLL_NAME;
  // A full path: the search order is never consulted for the library itself, and the altered
  // search path resolves anything it needs from its own folder first.
  module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module_) {
    *error = "Failed load Drumlin.dll";
    return false;
  }
  create_ = reinterpret_cast<PFN_CreateNewOPCServerObject>(
      reinterpret_cast<void*>(GetProcAddress(module_, DRUMLIN_CREATE_EXPORT)));
  destroy_ = reinterpret_cast<PFN_DestroyOPCServerObject>(
      reinterpret_cast<void*>(GetProcAddress(module_, DRUMLIN_DESTROY_EXPORT)));
  client_references_ = reinterpret_cast<PFN_GetOPCClientReferences>(
      reinterpret_cast<void*>(GetProcAddress(module_, DRUMLIN_CLIENT_REFERENCES_EXPORT)));
  if (!create_ || !destroy_) {
    *error = "Drumlin.dll lacks CreateNewOPCServerObject or DestroyOPCServerObject";
    return false;
  }
  return true;
}

}  // namespace drumlin_host
