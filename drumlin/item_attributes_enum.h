// CIEnumOPCItemAttributes: the attributes of a group's items as they were when the enumerator was
// made (IOPCItemMgt::CreateEnumerator). It works on its own copy and takes no lock of the group.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "idl/opcda.h"
#include "platform/com/com_object.h"
#include "platform/com/server_lifetime.h"

class CIEnumOPCItemAttributes : public com::ComObject<IEnumOPCItemAttributes> {
 public:
  struct Attributes {
    std::wstring itemId;
    BOOL active = TRUE;
    OPCHANDLE client = 0;
    OPCHANDLE server = 0;
    DWORD accessRights = 0;
    VARTYPE requestedType = VT_EMPTY;
    VARTYPE canonicalType = VT_EMPTY;
  };

  explicit CIEnumOPCItemAttributes(std::vector<Attributes> records) : records_(std::move(records)) {}

  STDMETHODIMP Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override;
  STDMETHODIMP Skip(ULONG celt) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) override;

 private:
  com::ServerProcessReference process_reference_;
  const std::vector<Attributes> records_;
  std::mutex cursor_lock_;
  size_t cursor_ = 0;  // guarded by cursor_lock_
};
