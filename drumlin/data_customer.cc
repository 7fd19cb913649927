#include "drumlin/data_customer.h"

#include "drumlin/data_manager.h"

namespace opcData {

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

HRESULT COPCDataCustomer::pushData(const CAG_ValueVector* vector) {
  if (!vector) return E_INVALIDARG;
  {
    thread::CCritSectLocker lock(queue_lock_);
    queue_.reserve(queue_.size() + vector->size());
    for (const CAG_ValueBuffer& record : *vector) queue_.push_back(std::make_unique<CAG_Value>(record));
  }
  worker_.Wake();
  return S_OK;
}

HRESULT COPCDataCustomer::pushData(CAG_Value* record, bool copy) {
  if (!record) return E_INVALIDARG;
  {
    thread::CCritSectLocker lock(queue_lock_);
    if (copy) {
      queue_.push_back(std::make_unique<CAG_Value>(*record));
    } else {
      queue_.emplace_back(record);
    }
  }
  worker_.Wake();
  return S_OK;
}

std::unique_ptr<CAG_Value> COPCDataCustomer::TakeQueued() {
  thread::CCritSectLocker lock(queue_lock_);
  if (queue_head_ >= queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
    return nullptr;
  }
  return std::move(queue_[queue_head_++]);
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
  std::unique_ptr<CAG_Value>& entry = cache_[handle];
  if (!entry) entry = std::make_unique<CAG_Value>();
  return *entry;
}

void COPCDataCustomer::Accept(const CAG_ValueBuffer& record) {
  thread::CCritSectLocker cache(cache_lock_);
  thread::CCritSectLocker changed(changed_lock_);
  std::unique_ptr<CAG_Value>& entry = cache_[record.handle];
  if (!entry) entry = std::make_unique<CAG_Value>();
  if (!record.DiffersFrom(*entry)) return;
  changed_[record.handle] = record;
  entry->CopyFrom(record);
}

void COPCDataCustomer::Execute() {
  while (std::unique_ptr<CAG_Value> record = TakeQueued()) {
    if (all_tags_ || IsSubscribed(record->handle)) Accept(*record);
  }
}

}  // namespace opcData
