#include "drumlin/data_manager.h"

#include <algorithm>
#include <iterator>

#include "drumlin/data_customer.h"

namespace opcData {

COPCDataManager::~COPCDataManager() {
  // Unadvise outside the customer lock: a customer's Unadvise takes its own advise lock first
  // and then ours, the same order as Advise.
  for (;;) {
    COPCDataCustomer* first = nullptr;
    {
      thread::CCritSectLocker lock(customer_lock_);
      if (customers_.empty()) break;
      first = customers_.front();
    }
    if (!first->Unadvise()) RemoveCustomer(first);
  }
  StopWorker();
  thread::CCritSectLocker lock(queue_lock_);
  pending_.clear();
}

HRESULT COPCDataManager::pushData(const CAG_ValueBuffer* record) {
  if (!record) return E_INVALIDARG;
  return Push(CAG_ValueBuffer(*record));
}

HRESULT COPCDataManager::Push(CAG_ValueBuffer&& record) {
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    was_empty = pending_pushes_ == 0;
    pending_.push_back(std::move(record));
    ++pending_pushes_;
  }
  // The worker takes everything pending before it waits: only the first push of a batch wakes it.
  if (was_empty) Wake();
  return S_OK;
}

HRESULT COPCDataManager::pushData(CAG_ValueVector* vector) {
  if (!vector) return E_INVALIDARG;
  std::unique_ptr<CAG_ValueVector> owned(vector);
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    was_empty = pending_pushes_ == 0;
    if (pending_.empty()) {
      pending_.swap(*owned);
    } else {
      pending_.insert(pending_.end(), std::make_move_iterator(owned->begin()), std::make_move_iterator(owned->end()));
    }
    ++pending_pushes_;
  }
  if (was_empty) Wake();
  return S_OK;
}

bool COPCDataManager::HasWork() {
  thread::CCritSectLocker lock(queue_lock_);
  return pending_pushes_ != 0;
}

void COPCDataManager::Execute() {
  for (;;) {
    // Room for a batch like the last one, made before the lock so that pushes never wait for it.
    if (spare_.capacity() == 0) spare_.reserve(1024);
    size_t pushes;
    {
      thread::CCritSectLocker lock(queue_lock_);
      if (pending_pushes_ == 0) return;
      pending_.swap(spare_);
      pushes = pending_pushes_;
      pending_pushes_ = 0;
    }
    auto batch = std::make_shared<CAG_ValueVector>();
    batch->swap(spare_);
    spare_.reserve(batch->size());
    const COPCDataCustomer::Batch shared = batch;
    {
      thread::CCritSectLocker lock(customer_lock_);
      // Without a customer nothing is delivered and nothing is cached.
      if (!customers_.empty() && !batch->empty()) {
        // The cache first: a group that adds an item subscribes, then reads the cache for its
        // first value. Whatever it read too early is in a batch queued after its subscription,
        // so the newer value still reaches it (and wins over that first value).
        {
          thread::CCritSectLocker cache(cache_lock_);
          for (const CAG_ValueBuffer& record : *batch) {
            CacheEntry& entry = cache_.Get(record.handle);
            entry.record.CopyFrom(record);
            entry.valued = true;
          }
        }
        // One read-only batch for every customer.
        for (COPCDataCustomer* customer : customers_) customer->PushBatch(shared);
      }
    }
    handled_batches_ += pushes;
  }
}

CAG_ValueBuffer COPCDataManager::ReadCache(DWORD handle) {
  thread::CCritSectLocker lock(cache_lock_);
  const CacheEntry* entry = cache_.Find(handle);
  return entry && entry->valued ? entry->record : CAG_ValueBuffer();
}

size_t COPCDataManager::CustomerCount() {
  thread::CCritSectLocker lock(customer_lock_);
  return customers_.size();
}

void COPCDataManager::AddCustomer(COPCDataCustomer* customer) {
  thread::CCritSectLocker lock(customer_lock_);
  if (std::find(customers_.begin(), customers_.end(), customer) == customers_.end())
    customers_.push_back(customer);
}

bool COPCDataManager::RemoveCustomer(COPCDataCustomer* customer) {
  thread::CCritSectLocker lock(customer_lock_);
  auto found = std::find(customers_.begin(), customers_.end(), customer);
  if (found == customers_.end()) return false;
  customers_.erase(found);
  return true;
}

}  // namespace opcData
