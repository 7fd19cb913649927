// opcData::COPCDataCustomer: a party interested in values, advised to a data manager. Each OPC
// group is one, and so is the write translator. The manager hands every batch of values to every
// customer (one shared, read-only batch for all of them) through the customer's own queue; the
// customer's own worker filters the values (all tags, or the subscribed handles) and keeps the
// ones that changed, so a slow OPC client never holds up the host or the other clients.
//
// Per tag handle the customer keeps one entry in a table indexed by the handle: whether it is
// subscribed, the last value it accepted, and whether that value changed since the owner last
// took the changes. Filtering a record is one table step, and comparing it with the last value
// needs no call for the usual kinds of value (CAG_ValueBuffer::ValuesDiffer).
//
// Threads: the manager's worker queues batches; the customer's worker accepts values; the owner
// (a group's COM threads and update cycle) subscribes, reads and takes changes. Lock order,
// outermost first: advise lock -> the manager's customer lock; queue lock alone; state lock alone.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include <windows.h>

#include "drumlin/handle_table.h"
#include "drumlin/recycling_allocator.h"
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
  // Values accepted since the owner last took them: (handle, value) in ascending handle order.
  // Its memory goes back to the customer for the next TakeChanged when it is destroyed.
  using ChangedValues =
      std::vector<std::pair<DWORD, CAG_ValueBuffer>, CRecyclingAllocator<std::pair<DWORD, CAG_ValueBuffer>>>;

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
  // Queues a first value for a handle, in order with the batches: the worker accepts it (as a
  // change) only when it holds no accepted value of that handle yet, so it never overwrites a
  // value that arrived before it.
  void SeedValue(const CAG_ValueBuffer& record);

  void Subscribe(DWORD handle);
  void Unsubscribe(DWORD handle);
  bool IsSubscribed(DWORD handle);
  void SetAllTags(bool all) { all_tags_ = all; }
  bool AllTags() const { return all_tags_; }

  // A copy of the last value this customer accepted for `handle` (the default record, quality
  // bad, when there is none).
  CAG_ValueBuffer ReadValue(DWORD handle);
  // The values accepted since the last call; the marks are cleared.
  ChangedValues TakeChanged();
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
  struct Queued {
    Batch batch;
    bool seed = false;  // first values (SeedValue)
  };
  // Unadvises and ends the worker; safe to call more than once.
  void Shutdown();
  // Takes every queued batch, oldest first; empty when nothing is queued.
  std::vector<Queued> TakeQueued();
  // Keeps the record as a change when it differs from the last accepted one, at once.
  void Accept(const CAG_ValueBuffer& record);

 private:
  class Worker : public thread::CThreadingObject {
   public:
    explicit Worker(COPCDataCustomer* owner) : owner_(owner) {}
    void Execute() override { owner_->Execute(); }

   protected:
    bool HasWork() override { return owner_->HasQueued(); }

   private:
    COPCDataCustomer* owner_;
  };
  struct Entry {
    CAG_ValueBuffer value;  // the last accepted value
    bool subscribed = false;
    bool accepted = false;  // `value` holds an accepted value
    bool changed = false;   // accepted since the owner last took the changes
  };
  bool HasQueued();
  void Queue(Queued queued);
  // Under state_lock_: puts changed_ in handle order.
  void SortChangedLocked();
  // Under state_lock_: accepts `record` when it is a change (a seed only as the first value).
  void AcceptLocked(const CAG_ValueBuffer& record, bool seed, bool all);

  thread::CCriticalSection advise_lock_;
  COPCDataManager* manager_ = nullptr;  // guarded by advise_lock_

  std::atomic<bool> all_tags_{false};

  // Guarded by queue_lock_. The worker is woken only when a batch lands in an empty queue: it
  // drains the queue completely before it waits again.
  thread::CCriticalSection queue_lock_;
  std::vector<Queued> queue_;

  thread::CCriticalSection state_lock_;  // guards table_ and changed_
  CHandleTable<Entry> table_;
  std::vector<DWORD> changed_;  // handles marked changed, in the order they were marked
  std::shared_ptr<CBlockCache> changed_memory_ = std::make_shared<CBlockCache>();  // for TakeChanged

  Worker worker_;
};

}  // namespace opcData
