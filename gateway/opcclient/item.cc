/*
 * Keeps one item's live state consistent between the COM callbacks that store values and the
 * threads that read them. A record enters the handle table in its constructor and leaves it in its
 * destructor. In between, setters replace value, quality and time together under the item lock,
 * and getters copy or format them under the same lock. SetAdded and Reset move the item on and off
 * the server.
 */
#include "gateway/opcclient/item.h"

#include "gateway/opcclient/event_log.h"
#include "gateway/opcclient/message_ids.h"
#include "platform/opctext/quality_text.h"
#include "platform/opctext/timestamp_text.h"
#include "platform/opctext/value_text.h"
#include "platform/opctext/variant_conversion.h"

namespace opcclient {

// A full table gives handle 0, which matches no slot because generations start at 1, so the
// destructor's Unregister then does nothing.
CKItem::CKItem(CKGroup* owner) : group(owner), handle_(ItemHandles().Register(this)) {
  GetSystemTimeAsFileTime(&timestamp_);
}

CKItem::~CKItem() {
  // First, so that no callback still works on this record while it goes.
  ItemHandles().Unregister(handle_);
}

CKItem* CKItem::FromHandle(DWORD handle) { return ItemHandles().Lookup(handle); }

namespace {

// A value of our own: references are followed, since what they point at belongs to the caller
// and goes away when the callback returns.
com::Variant OwnCopy(const VARIANT& value) {
  // When the copy fails, put() leaves the variant without a value, as in Reset.
  com::Variant copy;
  if (FAILED(VariantCopyInd(copy.get(), const_cast<VARIANT*>(&value)))) copy.put();
  return copy;
}

}  // namespace

void CKItem::SetValue(const VARIANT& value, WORD quality) {
  std::lock_guard lock(lock_);
  value_ = OwnCopy(value);
  quality_ = quality;
  // The old timestamp_ stays stored; this flag is what keeps it from being shown with the new
  // value.
  hasTimestamp_ = false;
  ++updateCount_;
}

void CKItem::SetValueTime(const VARIANT& value, WORD quality, const FILETIME& timestamp) {
  std::lock_guard lock(lock_);
  value_ = OwnCopy(value);
  hasTimestamp_ = true;
  quality_ = quality;
  timestamp_ = timestamp;
  ++updateCount_;
}

std::string CKItem::GetValueText() const {
  opctext::ValueText text;
  {
    std::lock_guard lock(lock_);
    text = opctext::ItemValueText(valid, opctext::FromVariant(*value_.get()));
  }
  // Logged after the lock is released, so callbacks for this item never wait on the event log.
  if (text.arrayDataMissing) LogEvent(IDS_INVALID_ARRAY_DATA, itemId.c_str());
  return text.text;
}

std::string CKItem::GetQualityText() const {
  std::lock_guard lock(lock_);
  return std::string(opctext::QualityText(valid, quality_));
}

WORD CKItem::GetQualityCode() const {
  std::lock_guard lock(lock_);
  return opctext::QualityCode(valid, quality_);
}

std::string CKItem::GetTimestampText() const {
  FILETIME utc;
  bool hasTimestamp;
  {
    std::lock_guard lock(lock_);
    utc = timestamp_;
    hasTimestamp = hasTimestamp_;
  }
  FILETIME local{};
  if (hasTimestamp) FileTimeToLocalFileTime(&utc, &local);
  // The high half is widened before the shift, as shifting 32 bits by 32 is undefined: high 1 and
  // low 5 give 4294967301.
  return opctext::TimestampText(hasTimestamp, (uint64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime);
}

VARTYPE CKItem::GetEffectiveType() const {
  std::lock_guard lock(lock_);
  return value_.type() != VT_EMPTY ? value_.type() : dataType;
}

void CKItem::Reset(bool clearServerHandle) {
  std::lock_guard lock(lock_);
  valid = false;
  quality_ = 0x1C;
  updateCount_ = 0;
  hasTimestamp_ = false;
  value_.put();
  if (clearServerHandle) serverHandle = 0;
}

void CKItem::SetAdded(DWORD handle, VARTYPE canonicalType, DWORD rights) {
  std::lock_guard lock(lock_);
  serverHandle = handle;
  dataType = canonicalType;
  accessRights = rights;
  // Set last, because valid may be read without the lock: a reader that sees true finds the other
  // fields filled in.
  valid = true;
}

com::Variant CKItem::GetValue() const {
  std::lock_guard lock(lock_);
  return value_;
}

WORD CKItem::GetQuality() const {
  std::lock_guard lock(lock_);
  return quality_;
}

bool CKItem::HasTimestamp() const {
  std::lock_guard lock(lock_);
  return hasTimestamp_;
}

DWORD CKItem::GetUpdateCount() const {
  std::lock_guard lock(lock_);
  return updateCount_;
}

}  // namespace opcclient
