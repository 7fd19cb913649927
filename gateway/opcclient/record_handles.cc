#include "gateway/opcclient/record_handles.h"

namespace opcclient {

// Function-local statics: created on first use, before any record registers.
HandleTable<CKServer>& ServerHandles() {
  static HandleTable<CKServer> table;
  return table;
}
HandleTable<CKGroup>& GroupHandles() {
  static HandleTable<CKGroup> table;
  return table;
}
HandleTable<CKItem>& ItemHandles() {
  static HandleTable<CKItem> table;
  return table;
}

}  // namespace opcclient
