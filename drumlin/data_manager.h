// opcData::COPCDataManager: one per server object. The host's pushes and the clients' writes are
// queued here; the manager's worker fans every value out to each advised customer (every OPC
// group and the write translator) and keeps the last value of every tag in its cache.
//
// A push appends the record to the pending batch and wakes the worker only when that batch was
// empty: the worker takes everything pending at once and hands it to every customer as one
// shared, read-only batch, so the host's cost per value does not depend on the customers.
//
// Threads: the host and COM threads push; the worker fans out. Lock order, outermost first:
// customer lock -> a customer's queue lock; customer lock -> cache lock. The queue lock is held
// only while records are appended or taken, never while customers are called.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <windows.h>

#include "drumlin/handle_table.h"
#include "drumlin/threading_object.h"
#include "drumlin/value.h"

namespace opcData {

class COPCDataCustomer;

class COPCDataManager : public thread::CThreadingObject {
 public:
  COPCDataManager() = default;
  // Unadvises every remaining customer, then stops the worker and frees what is queued.
  ~COPCDataManager() override;

  // Fans out what is pending, batch after batch, until nothing is.
  void Execute() override;
  // Queues a copy of one record. E_INVALIDARG for a null record.
  virtual HRESULT pushData(const CAG_ValueBuffer* record);
  // Queues the records of the batch and deletes it (the manager takes ownership). E_INVALIDARG
  // for a null batch.
  virtual HRESULT pushData(CAG_ValueVector* vector);
  // Queues the record itself, without a copy (the host's push).
  HRESULT Push(CAG_ValueBuffer&& record);

  // A copy of the last value of `handle`; a tag that never had one reads as the default record
  // (VT_EMPTY, quality bad, timestamp 0, handle 0).
  CAG_ValueBuffer ReadCache(DWORD handle);
  size_t CustomerCount();
  // Pushes the worker has finished with (delivered, or dropped for want of a customer).
  unsigned long long HandledBatches() const { return handled_batches_; }

 protected:
  bool HasWork() override;

 private:
  friend class COPCDataCustomer;
  // Called by COPCDataCustomer::Advise / Unadvise.
  void AddCustomer(COPCDataCustomer* customer);
  bool RemoveCustomer(COPCDataCustomer* customer);

  struct CacheEntry {
    CAG_ValueBuffer record;
    bool valued = false;  // a value arrived
  };

  std::atomic<unsigned long long> handled_batches_{0};

  thread::CCriticalSection cache_lock_;
  CHandleTable<CacheEntry> cache_;  // guarded by cache_lock_

  thread::CCriticalSection customer_lock_;
  std::vector<COPCDataCustomer*> customers_;  // in advise order; guarded by customer_lock_

  thread::CCriticalSection queue_lock_;
  CAG_ValueVector pending_;  // records in the order they were pushed; guarded by queue_lock_
  size_t pending_pushes_ = 0;  // pushes in pending_ (a batch may be empty); guarded by queue_lock_

  CAG_ValueVector spare_;  // the worker's: an empty vector with room, swapped in for pending_
};

}  // namespace opcData
