/*
 * Hands out a fixed list of records in runs, starting at a cursor that Next, Skip and Reset share
 * under one lock. Next copies each run into task memory that the caller must free, strings
 * included, so nothing returned points into the enumerator.
 */
#include "drumlin/item_attributes_enum.h"

#include <algorithm>

#include "platform/com/task_memory.h"

STDMETHODIMP CIEnumOPCItemAttributes::Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) {
  if (pceltFetched) *pceltFetched = 0;
  if (!ppItemArray || celt == 0) return E_INVALIDARG;
  *ppItemArray = nullptr;
  // Without a count the caller could not tell how many entries a short run holds; for a single one
  // the result code says it.
  if (celt != 1 && !pceltFetched) return E_POINTER;
  std::lock_guard<std::mutex> lock(cursor_lock_);
  // The test keeps the unsigned subtraction from wrapping when the cursor is at the end.
  const size_t left = cursor_ < records_.size() ? records_.size() - cursor_ : 0;
  const ULONG count = static_cast<ULONG>(std::min<size_t>(celt, left));
  if (count > 0) {
    auto* out = com::CoTaskAlloc<OPCITEMATTRIBUTES>(count);
    // Leaves before the cursor moves, so a retry gets the same records.
    if (!out) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i) {
      const Attributes& record = records_[cursor_ + i];
      OPCITEMATTRIBUTES& attributes = out[i];
      attributes.szAccessPath = com::CoTaskStrDup(L"");
      attributes.szItemID = com::CoTaskStrDup(record.itemId);
      attributes.bActive = record.active;
      attributes.hClient = record.client;
      attributes.hServer = record.server;
      attributes.dwAccessRights = record.accessRights;
      attributes.dwBlobSize = 0;
      attributes.pBlob = nullptr;
      attributes.vtRequestedDataType = record.requestedType;
      attributes.vtCanonicalDataType = record.canonicalType;
      attributes.dwEUType = OPC_NOENUM;
      // Task memory arrives uninitialised; this makes the variant a valid VT_EMPTY that the caller
      // may clear.
      VariantInit(&attributes.vEUInfo);
    }
    *ppItemArray = out;
    cursor_ += count;
  }
  if (pceltFetched) *pceltFetched = count;
  // With 5 records and the cursor at 3, asking for 4 returns 2 and S_FALSE; the next call returns
  // a null array, count 0 and S_FALSE.
  return count == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CIEnumOPCItemAttributes::Skip(ULONG celt) {
  std::lock_guard<std::mutex> lock(cursor_lock_);
  cursor_ = std::min(records_.size(), cursor_ + celt);
  return cursor_ >= records_.size() ? S_FALSE : S_OK;
}

STDMETHODIMP CIEnumOPCItemAttributes::Reset() {
  std::lock_guard<std::mutex> lock(cursor_lock_);
  cursor_ = 0;
  return S_OK;
}

STDMETHODIMP CIEnumOPCItemAttributes::Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) {
  if (ppEnumItemAttributes) *ppEnumItemAttributes = nullptr;
  return E_NOTIMPL;
}
