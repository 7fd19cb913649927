// CKItem: one OPC item of a group, with its configuration and its live state.
//
// Threads: the configuration fields and the list links belong to the user-interface thread (and
// to the document's worker thread while the busy flag is set). The live state (value, quality,
// time stamp, update count) is written by OPC callbacks on COM threads and read by the views and
// the uplink; it is guarded by the item lock and only reached through the operations below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <windows.h>

#include "platform/com/variant.h"

namespace opcclient {

class CKGroup;

class CKItem {
 public:
  explicit CKItem(CKGroup* group);
  ~CKItem();
  CKItem(const CKItem&) = delete;
  CKItem& operator=(const CKItem&) = delete;

  // The client handle given to the OPC server for this item.
  DWORD Handle() const { return handle_; }
  // Calls f(CKItem&) when `handle` denotes a live item (see HandleTable); false otherwise.
  template <class F>
  static bool WithItem(DWORD handle, F&& f);
  // The live item of `handle` or null; user-interface thread only.
  static CKItem* FromHandle(DWORD handle);

  // Live state; each takes the item lock for its whole duration.
  void SetValue(const VARIANT& value, WORD quality);
  void SetValueTime(const VARIANT& value, WORD quality, const FILETIME& timestamp);
  // "Unknown" for an item that is not valid; logs 16031 when an array value holds no data.
  std::string GetValueText() const;
  std::string GetQualityText() const;
  // `quality` without its limit bits; 0x1C (out of service) for an item that is not valid.
  WORD GetQualityCode() const;
  std::string GetTimestampText() const;
  // The type of the value when there is one, else `dataType`.
  VARTYPE GetEffectiveType() const;
  // The item left the server: not valid, quality 0x1C, no value, no time stamp, no updates.
  void Reset(bool clearServerHandle);
  // Marks the item added with the server's answers.
  void SetAdded(DWORD serverHandle, VARTYPE canonicalType, DWORD accessRights);

  // Copies of the live state (tests and the item properties).
  com::Variant GetValue() const;
  WORD GetQuality() const;
  bool HasTimestamp() const;
  DWORD GetUpdateCount() const;

  // Configuration.
  std::string accessPath;
  std::string itemId;
  std::string itemName;
  std::string unit;
  std::string decimalDigits;
  std::array<std::string, 3> spareTexts;  // always empty; the project file keeps them
  BOOL active = FALSE;
  VARTYPE dataType = VT_EMPTY;  // requested type before an add, canonical type after
  DWORD accessRights = 1;
  DWORD serverHandle = 0;
  DWORD itemReserved = 0;
  // True while the item exists on the server. Written under the item lock; may be read directly.
  std::atomic<bool> valid{false};

  CKGroup* group;
  CKItem* previous = nullptr;
  CKItem* next = nullptr;

 private:
  const DWORD handle_;

  mutable std::mutex lock_;  // the item lock: guards the fields below
  com::Variant value_;
  WORD quality_ = 0x1C;
  FILETIME timestamp_{};
  bool hasTimestamp_ = false;
  DWORD updateCount_ = 0;
};

}  // namespace opcclient

#include "gateway/opcclient/record_handles.h"

template <class F>
bool opcclient::CKItem::WithItem(DWORD handle, F&& f) {
  return ItemHandles().WithRecord(handle, f);
}
