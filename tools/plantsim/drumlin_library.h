// CDrumlinLibrary: Drumlin.dll loaded at run time by its file name, the way every host binds it
// (the usual DLL search order, the program's own directory first). Knows only drumlin/drumlin.h.
#pragma once

#include <windows.h>

#include "drumlin/drumlin.h"

namespace plantsim {

class CDrumlinLibrary {
 public:
  CDrumlinLibrary() = default;
  // The library stays loaded for the life of the process: its write-report thread outlives
  // every server object.
  ~CDrumlinLibrary() = default;

  // Loads the library and finds the exports; false with `error` set when that fails.
  bool Load(const char** error);
  COPCServerObject* Create() const { return create_ ? create_() : nullptr; }
  int Destroy(COPCServerObject* object) const { return destroy_ ? destroy_(object) : 0; }
  // References OPC clients hold on the server object; -1 when the library lacks the export.
  LONG ClientReferences() const { return client_references_ ? client_references_() : -1; }

 private:
  HMODULE module_ = nullptr;
  PFN_CreateNewOPCServerObject create_ = nullptr;
  PFN_DestroyOPCServerObject destroy_ = nullptr;
  PFN_GetOPCClientReferences client_references_ = nullptr;
};

}  // namespace plantsim
