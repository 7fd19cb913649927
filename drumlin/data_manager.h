// opcData::COPCDataManager: one per server object. The host's pushes and the clients' writes are
// queued here; the manager's worker fans every value out to each advised customer (every OPC
// group and the write translator) and keeps the last value of every tag in its cache.
//
// Lock order, outermost first: customer lock -> a customer's queue lock; customer lock -> cache
// lock. The queue lock is held only while a batch is inserted or removed, never while customers
// are called, so a push never waits for client activity.
#pragma once

#include <atomic>
#include <deque>
#include <unordered_map>
#include <memory>
#include <vector>

#include <windows.h>

#include "drumlin/threading_object.h"
#include "drumlin/value.h"

namespace opcData {

class COPCDataCustomer;

class COPCDataManager : public thread::CThreadingObject {
 public:
  COPCDataManager() = default;
  // Unadvises every remaining customer, then stops the worker and frees what is queued.
  ~COPCDataManager() override;

  // Fans out one queued batch after another.
  void Execute() override;
  // Queues a copy of one record. E_INVALIDARG for a null record.
  virtual HRESULT pushData(const CAG_ValueBuffer* record);
  // Queues the batch itself (the manager takes ownership). E_INVALIDARG for a null batch.
  virtual HRESULT pushData(CAG_ValueVector* vector);

  // A copy of the last value of `handle`; a tag that never had one gets a default record
  // (VT_EMPTY, quality good, timestamp 0, handle 0) entered in the cache first.
  CAG_ValueBuffer ReadCache(DWORD handle);
  size_t CustomerCount();
  // Batches the worker has finished with (delivered, or dropped for want of a customer).
  unsigned long long HandledBatches() const { return handled_batches_; }

 private:
  friend class COPCDataCustomer;
  // Called by COPCDataCustomer::Advise / Unadvise.
  void AddCustomer(COPCDataCustomer* customer);
  bool RemoveCustomer(COPCDataCustomer* customer);

  std::atomic<unsigned long long> handled_batches_{0};

  thread::CCriticalSection cache_lock_;
  std::unordered_map<DWORD, CAG_ValueBuffer> cache_;  // guarded by cache_lock_

  thread::CCriticalSection customer_lock_;
  std::vector<COPCDataCustomer*> customers_;  // in advise order; guarded by customer_lock_

  thread::CCriticalSection queue_lock_;
  std::deque<std::unique_ptr<CAG_ValueVector>> queue_;  // guarded by queue_lock_
};

}  // namespace opcData
