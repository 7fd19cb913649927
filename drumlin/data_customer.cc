#include "drumlin/data_customer.h"

#include <algorithm>

#include "drumlin/data_manager.h"

namespace opcData {
namespace {
// The worker lets go of the state lock this often, so that reads and the update cycle never wait
// for a whole large batch.
constexpr size_t kRecordsPerLockHold = 4096;
}  // namespace

COPCDataCustomer::COPCDataCustomer() : worker_(this) {}

COPCDataCustomer::~COPCDataCustomer() { Shutdown(); }

void COPCDataCustomer::Shutdown() {
  Unadvise();
  worker_.StopWorker();
}

bool COPCDataCustomer::Advise(COPCDataManager* manager) {
  if (!manager) return false;
  thread::CCritSectLocker lock(advise_lock_);
  if (manager_) return false;
  manager->AddCustomer(this);
  manager_ = manager;
  return true;
}

bool COPCDataCustomer::Unadvise() {
  thread::CCritSectLocker lock(advise_lock_);
  if (!manager_) return false;
  const bool listed = manager_->RemoveCustomer(this);
  manager_ = nullptr;
  return listed;
}

bool COPCDataCustomer::IsAdvised() {
  thread::CCritSectLocker lock(advise_lock_);
  return manager_ != nullptr;
}

HRESULT COPCDataCustomer::PushToManager(const CAG_ValueBuffer& record) {
  thread::CCritSectLocker lock(advise_lock_);
  if (!manager_) return E_FAIL;
  return manager_->pushData(&record);
}

HRESULT COPCDataCustomer::PushToManager(CAG_ValueVector* batch) {
  std::unique_ptr<CAG_ValueVector> owned(batch);
  if (!owned) return E_INVALIDARG;
  thread::CCritSectLocker lock(advise_lock_);
  if (!manager_) return E_FAIL;
  return manager_->pushData(owned.release());
}

bool COPCDataCustomer::ReadManagerCache(DWORD handle, CAG_ValueBuffer* out) {
  thread::CCritSectLocker lock(advise_lock_);
  if (!manager_) return false;
  *out = manager_->ReadCache(handle);
  return true;
}

void COPCDataCustomer::Queue(Queued queued) {
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(queued));
  }
  if (was_empty) worker_.Wake();
}

bool COPCDataCustomer::HasQueued() {
  thread::CCritSectLocker lock(queue_lock_);
  return !queue_.empty();
}

void COPCDataCustomer::PushBatch(const Batch& batch) {
  if (!batch || batch->empty()) return;
  Queue(Queued{batch, false});
}

void COPCDataCustomer::SeedValue(const CAG_ValueBuffer& record) {
  auto batch = std::make_shared<CAG_ValueVector>();
  batch->push_back(record);
  Queue(Queued{std::move(batch), true});
}

HRESULT COPCDataCustomer::pushData(const CAG_ValueVector* vector) {
  if (!vector) return E_INVALIDARG;
  PushBatch(std::make_shared<const CAG_ValueVector>(*vector));
  return S_OK;
}

HRESULT COPCDataCustomer::pushData(CAG_Value* record, bool copy) {
  if (!record) return E_INVALIDARG;
  auto batch = std::make_shared<CAG_ValueVector>();
  if (copy) {
    batch->push_back(*record);
  } else {
    batch->push_back(std::move(*record));
    delete record;
  }
  PushBatch(batch);
  return S_OK;
}

std::vector<COPCDataCustomer::Queued> COPCDataCustomer::TakeQueued() {
  std::vector<Queued> taken;
  thread::CCritSectLocker lock(queue_lock_);
  taken.swap(queue_);
  return taken;
}

void COPCDataCustomer::Subscribe(DWORD handle) {
  thread::CCritSectLocker lock(state_lock_);
  table_.Get(handle).subscribed = true;
}

void COPCDataCustomer::Unsubscribe(DWORD handle) {
  thread::CCritSectLocker lock(state_lock_);
  if (Entry* entry = table_.Find(handle)) entry->subscribed = false;
}

bool COPCDataCustomer::IsSubscribed(DWORD handle) {
  thread::CCritSectLocker lock(state_lock_);
  const Entry* entry = table_.Find(handle);
  return entry && entry->subscribed;
}

CAG_ValueBuffer COPCDataCustomer::ReadValue(DWORD handle) {
  thread::CCritSectLocker lock(state_lock_);
  const Entry* entry = table_.Find(handle);
  return entry && entry->accepted ? entry->value : CAG_ValueBuffer();
}

COPCDataCustomer::ChangedValues COPCDataCustomer::TakeChanged() {
  ChangedValues taken{CRecyclingAllocator<ChangedValues::value_type>(changed_memory_)};
  thread::CCritSectLocker lock(state_lock_);
  SortChangedLocked();
  taken.reserve(changed_.size());
  for (DWORD handle : changed_) {
    Entry* entry = table_.Find(handle);
    // A handle forgotten since it was marked, or marked twice, is skipped.
    if (!entry || !entry->changed) continue;
    entry->changed = false;
    taken.emplace_back(handle, entry->value);
  }
  changed_.clear();
  return taken;
}

void COPCDataCustomer::SortChangedLocked() {
  // Marked in arrival order: the host's tag order, often in two runs when the last cycle took the
  // changes in the middle of a pass over the tags. Two runs merge in one step; more get sorted.
  auto descent = std::is_sorted_until(changed_.begin(), changed_.end());
  if (descent == changed_.end()) return;
  if (std::is_sorted(descent, changed_.end())) {
    std::inplace_merge(changed_.begin(), descent, changed_.end());
  } else {
    std::sort(changed_.begin(), changed_.end());
  }
}

void COPCDataCustomer::ForgetValue(DWORD handle) {
  thread::CCritSectLocker lock(state_lock_);
  Entry* entry = table_.Find(handle);
  if (!entry) return;
  entry->value = CAG_ValueBuffer();
  entry->accepted = false;
  entry->changed = false;
}

void COPCDataCustomer::Accept(const CAG_ValueBuffer& record) {
  thread::CCritSectLocker lock(state_lock_);
  AcceptLocked(record, false, true);
}

void COPCDataCustomer::AcceptLocked(const CAG_ValueBuffer& record, bool seed, bool all) {
  Entry* entry = table_.Find(record.handle);
  if (!all) {
    if (!entry || !entry->subscribed) return;
  } else if (!entry) {
    entry = &table_.Get(record.handle);
  }
  if (entry->accepted && (seed || !record.DiffersFrom(entry->value))) return;
  entry->value.CopyFrom(record);
  entry->accepted = true;
  if (!entry->changed) {
    entry->changed = true;
    changed_.push_back(record.handle);
  }
}

void COPCDataCustomer::Execute() {
  for (;;) {
    const std::vector<Queued> queued = TakeQueued();
    if (queued.empty()) return;
    const bool all = all_tags_;
    for (const Queued& entry : queued) {
      const CAG_ValueVector& records = *entry.batch;
      for (size_t i = 0; i < records.size();) {
        const size_t end = std::min(records.size(), i + kRecordsPerLockHold);
        thread::CCritSectLocker lock(state_lock_);
        for (; i < end; ++i) AcceptLocked(records[i], entry.seed, all);
      }
    }
  }
}

}  // namespace opcData
