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
  queue_.clear();
}

HRESULT COPCDataManager::pushData(const CAG_ValueBuffer* record) {
  if (!record) return E_INVALIDARG;
  auto batch = std::make_unique<CAG_ValueVector>();
  batch->push_back(*record);
  return pushData(batch.release());
}

HRESULT COPCDataManager::pushData(CAG_ValueVector* vector) {
  if (!vector) return E_INVALIDARG;
  bool was_empty;
  {
    thread::CCritSectLocker lock(queue_lock_);
    was_empty = queue_.empty();
    queue_.emplace_back(vector);
  }
  // The worker drains the queue before it waits: only the first batch of a burst wakes it.
  if (was_empty) Wake();
  return S_OK;
}

void COPCDataManager::Execute() {
  for (;;) {
    // Everything queued so far goes out as one batch, in the order it was pushed.
    std::deque<std::unique_ptr<CAG_ValueVector>> queued;
    {
      thread::CCritSectLocker lock(queue_lock_);
      queued.swap(queue_);
    }
    if (queued.empty()) return;
    std::shared_ptr<CAG_ValueVector> batch(queued.front().release());
    queued.pop_front();
    for (auto& more : queued) {
      if (more) batch->insert(batch->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
    }
    const COPCDataCustomer::Batch shared = batch;
    {
      thread::CCritSectLocker lock(customer_lock_);
      // Without a customer nothing is delivered and nothing is cached.
      if (!customers_.empty()) {
        // One read-only copy for every customer.
        for (COPCDataCustomer* customer : customers_) customer->PushBatch(shared);
        thread::CCritSectLocker cache(cache_lock_);
        for (const CAG_ValueBuffer& record : *batch) {
          cache_[record.handle].CopyFrom(record);
        }
      }
    }
    handled_batches_ += queued.size() + 1;
  }
}

CAG_ValueBuffer COPCDataManager::ReadCache(DWORD handle) {
  thread::CCritSectLocker lock(cache_lock_);
  return cache_[handle];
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
