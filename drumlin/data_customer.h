// opcData::COPCDataCustomer: a party interested in values, advised to a data manager. Each OPC
// group is one, and so is the write translator. The manager hands every batch of values to every
// customer (one shared, read-only copy for all of them); the customer's own worker filters the
// values (all tags, or the subscribed handles) and keeps the ones that changed, so a slow OPC
// client never holds up the host or the other clients.
//
// Lock order, outermost first: advise lock -> the manager's customer lock; subscription lock,
// queue lock and cache lock each alone.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <windows.h>

#include "drumlin/threading_object.h"
#include "drumlin/value.h"

namespace opcData {

class COPCDataManager;

class COPCDataOperator {
 public:
  virtual ~COPCDataOperator() = default;
  virtual bool Advise(COPCDataManager* manager) = 0;
  virtual bool Unadvise() = 0;
};

class COPCDataCustomer : public COPCDataOperator {
 public:
  using Batch = std::shared_ptr<const CAG_ValueVector>;

  COPCDataCustomer();
  // Derived classes call Shutdown() in their own destructor; this one does it again for plain
  // customers.
  ~COPCDataCustomer() override;

  // False when `manager` is null or this customer is advised already.
  bool Advise(COPCDataManager* manager) override;
  // False when not advised (or, which should never happen, not in the manager's list: the
  // customer then forgets the manager all the same).
  bool Unadvise() override;
  bool IsAdvised();

  // Queues a copy of the batch and wakes the worker. E_INVALIDARG for null.
  virtual HRESULT pushData(const CAG_ValueVector* vector);
  // Queues one record (a copy when `copy`, else the customer takes ownership). E_INVALIDARG for
  // null.
  virtual HRESULT pushData(CAG_Value* record, bool copy);
  // Queues a batch shared with other customers (the data manager's way).
  void PushBatch(const Batch& batch);
  // Queues a first value for the record's handle, in order with the batches: the worker accepts
  // it (as a change) only while this customer holds no accepted value of that handle, so it
  // never overwrites a newer value that came through the manager.
  void SeedValue(const CAG_ValueBuffer& record);

  void Subscribe(DWORD handle);
  void Unsubscribe(DWORD handle);
  bool IsSubscribed(DWORD handle);
  void SetAllTags(bool all) { all_tags_ = all; }
  bool AllTags() const { return all_tags_; }

  // A copy of the last value this customer accepted for `handle` (a default record, entered
  // first, when there is none).
  CAG_ValueBuffer ReadValue(DWORD handle);
  // The values accepted since the last call, by handle; the marks are cleared.
  std::map<DWORD, CAG_ValueBuffer> TakeChanged();
  // Forgets the last value of `handle` (and a pending change of it).
  void ForgetValue(DWORD handle);
  // Hands a client's write to the manager this customer is advised to. E_FAIL when not advised.
  HRESULT PushToManager(const CAG_ValueBuffer& record);
  // The same for a batch (ownership passes on; deleted when not advised).
  HRESULT PushToManager(CAG_ValueVector* batch);
  // The data manager's cached value of `handle`; false when not advised.
  bool ReadManagerCache(DWORD handle, CAG_ValueBuffer* out);

  // The worker body: filters and change-detects every queued record.
  virtual void Execute();
  bool WorkerRunning() { return worker_.IsRunning(); }

 protected:
  // Unadvises and ends the worker; safe to call more than once.
  void Shutdown();
  // Takes every queued batch, oldest first; empty when nothing is queued.
  std::vector<Batch> TakeQueued();
  // Keeps the record as a change when it differs from the last accepted one.
  void Accept(const CAG_ValueBuffer& record);

 private:
  class Worker : public thread::CThreadingObject {
   public:
    explicit Worker(COPCDataCustomer* owner) : owner_(owner) {}
    void Execute() override { owner_->Execute(); }

   private:
    COPCDataCustomer* owner_;
  };
  struct CacheEntry {
    CAG_ValueBuffer value;
    bool changed = false;  // accepted since the owner last took the changes
  };
  void AcceptLocked(const CAG_ValueBuffer& record);

  thread::CCriticalSection advise_lock_;
  COPCDataManager* manager_ = nullptr;  // guarded by advise_lock_

  std::atomic<bool> all_tags_{false};
  thread::CCriticalSection subscription_lock_;
  std::set<DWORD> subscriptions_;  // guarded by subscription_lock_

  // Guarded by queue_lock_. The worker is woken only when a batch lands in an empty queue: it
  // drains the queue completely before it waits again.
  struct Queued {
    Batch batch;
    bool seed = false;  // from SeedValue
  };
  std::vector<Queued> TakeQueuedEntries();
  thread::CCriticalSection queue_lock_;
  std::vector<Queued> queue_;

  thread::CCriticalSection cache_lock_;  // guards cache_ and changed_
  std::unordered_map<DWORD, CacheEntry> cache_;
  std::vector<DWORD> changed_;  // handles whose entry is marked changed

  Worker worker_;
};

}  // namespace opcData
