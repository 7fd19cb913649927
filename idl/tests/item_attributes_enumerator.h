// IEnumOPCItemAttributes over a copy of the test server's items (IOPCItemMgt::CreateEnumerator).
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"

namespace marshal_test {

// One item added through IOPCItemMgt::AddItems.
struct TestItem {
  std::wstring access_path;
  std::wstring item_id;
  BOOL active = FALSE;
  OPCHANDLE client = 0;
  OPCHANDLE server = 0;
  // VT_EMPTY means the client asks for no particular type; AddItems then makes the canonical type
  // VT_R8.
  VARTYPE requested_type = VT_EMPTY;
  VARTYPE canonical_type = VT_EMPTY;
};

class ItemAttributesEnumerator : public com::ComObject<IEnumOPCItemAttributes> {
 public:
  // A position other than 0 serves Clone; it must not exceed the number of items.
  explicit ItemAttributesEnumerator(std::vector<TestItem> items, size_t position = 0);

  STDMETHODIMP Next(ULONG count, OPCITEMATTRIBUTES** items, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumOPCItemAttributes** clone) override;

 private:
  const std::vector<TestItem> items_;
  std::mutex mutex_;  // guards position_
  // Index of the next item to hand out; equal to items_.size() once the list is exhausted.
  size_t position_;
};

}  // namespace marshal_test
