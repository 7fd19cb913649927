/*
 * Hands out the attributes of a fixed list of items in task memory that the caller then owns.
 * Next, Skip and Reset move one shared position under the mutex, and Clone copies the list
 * together with that position.
 */
#include "idl/tests/item_attributes_enumerator.h"

#include <algorithm>

#include "idl/tests/marshal_test_contract.h"
#include "platform/com/task_memory.h"

namespace marshal_test {
namespace {

// Frees what one entry points to, not the entry itself, which lies inside the array's block.
void ClearAttributes(OPCITEMATTRIBUTES& a) {
  CoTaskMemFree(a.szAccessPath);
  CoTaskMemFree(a.szItemID);
  CoTaskMemFree(a.pBlob);
  VariantClear(&a.vEUInfo);
}

}  // namespace

ItemAttributesEnumerator::ItemAttributesEnumerator(std::vector<TestItem> items, size_t position)
    : items_(std::move(items)), position_(position) {}

STDMETHODIMP ItemAttributesEnumerator::Next(ULONG count, OPCITEMATTRIBUTES** items,
                                            ULONG* fetched) {
  if (!items || !fetched) return E_INVALIDARG;
  *items = nullptr;
  *fetched = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // With 5 items at position 3, a request for 4 gives n = 2 and S_FALSE, and the position becomes
  // 5.
  const ULONG n = static_cast<ULONG>(std::min<size_t>(count, items_.size() - position_));
  if (n == 0) return S_FALSE;
  com::TaskMem<OPCITEMATTRIBUTES> out(com::CoTaskAlloc<OPCITEMATTRIBUTES>(n));
  if (!out) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < n; ++i) {
    const TestItem& item = items_[position_ + i];
    OPCITEMATTRIBUTES& a = out[i];
    VariantInit(&a.vEUInfo);
    a.szAccessPath = com::CoTaskStrDup(item.access_path);
    a.szItemID = com::CoTaskStrDup(item.item_id);
    a.bActive = item.active;
    a.hClient = item.client;
    a.hServer = item.server;
    a.dwAccessRights = OPC_READABLE | OPC_WRITEABLE;
    a.vtRequestedDataType = item.requested_type;
    a.vtCanonicalDataType = item.canonical_type;
    a.dwEUType = OPC_ANALOG;
    // Analog items describe their range as a two-element VT_R8 array.
    a.vEUInfo.vt = VT_ARRAY | VT_R8;
    a.vEUInfo.parray = SafeArrayCreateVector(VT_R8, 0, 2);
    bool ok = a.szAccessPath && a.szItemID && a.vEUInfo.parray;
    if (ok) {
      for (LONG k = 0; k < 2; ++k) {
        double bound = kEuRange[k];
        ok = ok && SUCCEEDED(SafeArrayPutElement(a.vEUInfo.parray, &k, &bound));
      }
    }
    // Entries 0 to i are released, including the half-built one. position_ has not moved yet, so a
    // later call starts at the same item.
    if (!ok) {
      for (ULONG j = 0; j <= i; ++j) ClearAttributes(out[j]);
      return E_OUTOFMEMORY;
    }
  }
  position_ += n;
  *items = out.detach();
  *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP ItemAttributesEnumerator::Skip(ULONG count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t left = items_.size() - position_;
  // Stops at the end, which keeps the subtraction in Next from wrapping around. Skipping 4 with 2
  // left moves by 2 and gives S_FALSE.
  position_ += std::min<size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

STDMETHODIMP ItemAttributesEnumerator::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = 0;
  return S_OK;
}

STDMETHODIMP ItemAttributesEnumerator::Clone(IEnumOPCItemAttributes** clone) {
  if (!clone) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  // The clone continues from the current position and then moves independently of this enumerator.
  com::Make<ItemAttributesEnumerator>(items_, position_).copy_to(clone);
  return S_OK;
}

}  // namespace marshal_test
