#include "drumlin/data_manager.h"

#include <algorithm>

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
  {
    thread::CCritSectLocker lock(queue_lock_);
    queue_.emplace_back(vector);
  }
  Wake();
  return S_OK;
}

void COPCDataManager::Execute() {
  for (;;) {
    std::unique_ptr<CAG_ValueVector> batch;
    {
      thread::CCritSectLocker lock(queue_lock_);
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!batch) return;
    {
      thread::CCritSectLocker lock(customer_lock_);
      // Without a customer nothing is delivered and nothing is cached.
      if (!customers_.empty()) {
        for (COPCDataCustomer* customer : customers_) customer->pushData(batch.get());
        thread::CCritSectLocker cache(cache_lock_);
        for (const CAG_ValueBuffer& record : *batch) {
          std::unique_ptr<CAG_Value>& entry = cache_[record.handle];
          if (!entry) entry = std::make_unique<CAG_Value>();
          entry->CopyFrom(record);
        }
      }
    }
    ++handled_batches_;
  }
}

CAG_ValueBuffer COPCDataManager::ReadCache(DWORD handle) {
  thread::CCritSectLocker lock(cache_lock_);
  std::unique_ptr<CAG_Value>& entry = cache_[handle];
  if (!entry) entry = std::make_unique<CAG_Value>();
  return *entry;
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
