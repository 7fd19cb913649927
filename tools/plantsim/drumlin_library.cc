/*
 * Binds Drumlin.dll at run time. Load has to come first, since Create returns null until its
 * export is found; on failure `error` points to a string literal, which must not be freed.
 */
#include "tools/plantsim/drumlin_library.h"

namespace plantsim {

bool CDrumlinLibrary::Load(const char** error) {
  module_ = LoadLibraryW(DRUMLIN_DLL_NAME);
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
  // The client-reference export is optional, so its absence does not fail the load.
  if (!create_ || !destroy_) {
    *error = "Drumlin.dll lacks CreateNewOPCServerObject or DestroyOPCServerObject";
    return false;
  }
  return true;
}

}  // namespace plantsim
