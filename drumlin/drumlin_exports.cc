// The library's exports: plain C names (see drumlin.def), no exception crosses them.
#include "drumlin/server_object_impl.h"

extern "C" COPCServerObject* CreateNewOPCServerObject() { return DrumlinCreateServerObject(); }

extern "C" int DestroyOPCServerObject(COPCServerObject* object) {
  try {
    return DrumlinDestroyServerObject(object);
  } catch (...) {
    return 0;
  }
}

extern "C" LONG GetOPCClientReferences() { return DrumlinClientReferences(); }
