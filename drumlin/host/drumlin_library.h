// CDrumlinLibrary: Drumlin.dll loaded at run time from the host program's own folder, by its full
// path, never through the DLL search order (a Drumlin.dll planted in the current folder or on the
// PATH is never loaded). Shared by every host (Harlin, the plant simulator); knows only
// drumlin/drumlin.h.
#pragma once

#include <windows.h>

#include <string>

#include "drumlin/drumlin.h"

namespace drumlin_host {

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();

class CDrumlinLibrary {
 public:
  CDrumlinLibrary() = default;
  CDrumlinLibrary(const CDrumlinLibrary&) = delete;
  CDrumlinLibrary& operator=(const CDrumlinLibrary&) = delete;
  // The library stays loaded for the life of the process: its write-report thread outlives
  // every server object.
  ~CDrumlinLibrary() = default;

  // Loads Drumlin.dll from the program's folder and finds the exports; false with `error` set
  // when that fails. Call once, on one thread, before the other members.
  bool Load(const char** error) { return LoadFrom(ProgramFolder(), error); }
  // The same from `folder`.
  bool LoadFrom(const std::wstring& folder, const char** error);

  COPCServerObject* Create() const { return create_ ? create_() : nullptr; }
  int Destroy(COPCServerObject* object) const { return destroy_ ? destroy_(object) : 0; }
  // References OPC clients hold on the server object; -1 when the library lacks the export.
  LONG ClientReferences() const { return client_references_ ? client_references_() : -1; }
  HMODULE module() const { return module_; }

 private:
  HMODULE module_ = nullptr;
  PFN_CreateNewOPCServerObject create_ = nullptr;
  PFN_DestroyOPCServerObject destroy_ = nullptr;
  PFN_GetOPCClientReferences client_references_ = nullptr;
};

}  // namespace drumlin_host
