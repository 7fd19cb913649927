/*
 * Takes in batches of values on the pushing threads and processes them on a worker thread.
 * PushBatch and SeedValue fill queue_; Execute drains it, drops records that are not subscribed
 * and stores changed ones in cache_; TakeChanged and ReadValue hand them out. Client writes go the
 * other way, through PushToManager to the advised manager. Each stage has its own lock, so a push
 * waits neither for filtering nor for cache work.
 */
#include "drumlin/data_customer.h"

#include "drumlin/data_manager.h"

namespace opcData {

// worker_ is the last member, so the state its thread uses is built before it and destroyed after
// it.
COPCDataCustomer::COPCDataCustomer() : worker_(this) {}

// Execute is virtual and the derived part is already gone here, which is why a derived class must
// stop the worker in its own destructor.
COPCDataCustomer::~COPCDataCustomer() { Shutdown(); }

void COPCDataCustomer::Shutdown() {
  // Must come first: the manager delivers under its customer lock, so once Unadvise has removed
  // this customer no delivery is running or can wake the worker again.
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
  // Held through the push: the manager's destructor has to unadvise this customer under the same
  // lock, so the manager cannot go away during the call.
  thread::CCritSectLocker lock(advise_lock_);
  if (!manager_) return E_FAIL;
  return manager_->pushData(&record);
}

HRESULT COPCDataCustomer::PushToManager(CAG_ValueVector* batch) {
  // Owned before any check, so the early returns delete the batch; release() passes it to the
  // manager.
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
  // True means only that a manager was asked; without a cached value, out holds a default record.
  return true;
}

void COPCDataCustomer::PushBatch(const Batch& batch) {
  if (!batch || batch->empty()) return;
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    // Three batches queued before the worker runs cause one wake, because Execute drains until the
    // queue is empty.
    was_empty = queue_.empty();
    queue_.push_back({batch, false});
  }
  if (was_empty) worker_.Wake();
}

void COPCDataCustomer::SeedValue(const CAG_ValueBuffer& record) {
  auto batch = std::make_shared<CAG_ValueVector>();
  batch->push_back(record);
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    was_empty = queue_.empty();
    queue_.push_back({std::move(batch), true});
  }
  if (was_empty) worker_.Wake();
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
    // The content is moved out and the emptied record deleted, so the caller must not touch it
    // again.
    batch->push_back(std::move(*record));
    delete record;
  }
  PushBatch(batch);
  return S_OK;
}

std::vector<COPCDataCustomer::Batch> COPCDataCustomer::TakeQueued() {
  std::vector<Batch> taken;
  // The seed marks are dropped here, so a caller cannot tell seeds from pushed batches.
  for (Queued& entry : TakeQueuedEntries()) taken.push_back(std::move(entry.batch));
  return taken;
}

std::vector<COPCDataCustomer::Queued> COPCDataCustomer::TakeQueuedEntries() {
  std::vector<Queued> taken;
  thread::CCritSectLocker lock(queue_lock_);
  // Swapping keeps the lock short and the order intact.
  taken.swap(queue_);
  return taken;
}

void COPCDataCustomer::Subscribe(DWORD handle) {
  thread::CCritSectLocker lock(subscription_lock_);
  subscriptions_.insert(handle);
}

void COPCDataCustomer::Unsubscribe(DWORD handle) {
  thread::CCritSectLocker lock(subscription_lock_);
  subscriptions_.erase(handle);
}

bool COPCDataCustomer::IsSubscribed(DWORD handle) {
  thread::CCritSectLocker lock(subscription_lock_);
  return subscriptions_.count(handle) != 0;
}

CAG_ValueBuffer COPCDataCustomer::ReadValue(DWORD handle) {
  thread::CCritSectLocker lock(cache_lock_);
  // operator[] enters a default record for an unknown handle; its handle of 0 tells Execute that
  // no value was accepted yet.
  return cache_[handle].value;
}

std::map<DWORD, CAG_ValueBuffer> COPCDataCustomer::TakeChanged() {
  std::map<DWORD, CAG_ValueBuffer> taken;
  thread::CCritSectLocker lock(cache_lock_);
  for (DWORD handle : changed_) {
    auto found = cache_.find(handle);
    // A handle can be listed twice: 7 changes, is forgotten, then changes again. The first pass
    // clears the mark and the second skips it.
    if (found == cache_.end() || !found->second.changed) continue;
    found->second.changed = false;
    taken.emplace(handle, found->second.value);
  }
  changed_.clear();
  return taken;
}

void COPCDataCustomer::ForgetValue(DWORD handle) {
  thread::CCritSectLocker lock(cache_lock_);
  cache_.erase(handle);  // a stale entry in changed_ is skipped by TakeChanged
}

void COPCDataCustomer::Accept(const CAG_ValueBuffer& record) {
  thread::CCritSectLocker lock(cache_lock_);
  AcceptLocked(record);
}

void COPCDataCustomer::AcceptLocked(const CAG_ValueBuffer& record) {
  CacheEntry& entry = cache_[record.handle];
  if (!record.DiffersFrom(entry.value)) return;
  entry.value.CopyFrom(record);
  // The mark keeps a handle from being listed again: values 1, 2, 3 between two takes give one
  // entry, holding 3.
  if (!entry.changed) {
    entry.changed = true;
    changed_.push_back(record.handle);
  }
}

void COPCDataCustomer::Execute() {
  for (;;) {
    // Must outlive kept, whose pointers refer to records inside these batches.
    const std::vector<Queued> batches = TakeQueuedEntries();
    if (batches.empty()) return;
    // Filter first (subscription lock alone), then take the cache lock once.
    std::vector<std::pair<const CAG_ValueBuffer*, bool>> kept;  // record, seed
    {
      // Read once, so one drain is filtered by a single setting.
      const bool all = all_tags_;
      thread::CCritSectLocker lock(subscription_lock_);
      for (const Queued& entry : batches) {
        for (const CAG_ValueBuffer& record : *entry.batch) {
          if (all || subscriptions_.count(record.handle)) kept.emplace_back(&record, entry.seed);
        }
      }
    }
    thread::CCritSectLocker lock(cache_lock_);
    for (const auto& [record, seed] : kept) {
      if (seed) {
        // A default entry (handle 0, entered by ReadValue) is no accepted value.
        auto found = cache_.find(record->handle);
        // If value 5 was accepted before seed 4 is reached, the seed is dropped; in the other
        // order 4 is accepted, then replaced by 5.
        if (found != cache_.end() && found->second.value.handle != 0) continue;
      }
      AcceptLocked(*record);
    }
  }
}

}  // namespace opcData
