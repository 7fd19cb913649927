// opcData::COPCDataCustomer: a party interested in values, advised to a data manager. Each OPC
// group is one, and so is the write translator. The manager hands every value to every customer;
// the customer's own worker filters them (all tags, or the subscribed handles) and keeps the ones
// that changed, so a slow OPC client never holds up the host or the other clients.
//
// Lock order, outermost first: advise lock -> the manager's customer lock; cache lock -> changed
// lock; the subscription lock and the queue lock alone.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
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

  // Queues a copy of each record of the batch and wakes the worker. E_INVALIDARG for null.
  virtual HRESULT pushData(const CAG_ValueVector* vector);
  // Queues one record (a copy when `copy`, else the customer takes ownership). E_INVALIDARG for
  // null.
  virtual HRESULT pushData(CAG_Value* record, bool copy);

  void Subscribe(DWORD handle);
  void Unsubscribe(DWORD handle);
  bool IsSubscribed(DWORD handle);
  void SetAllTags(bool all) { all_tags_ = all; }
  bool AllTags() const { return all_tags_; }

  // A copy of the last value this customer accepted for `handle` (a default record, entered
  // first, when there is none).
  CAG_ValueBuffer ReadValue(DWORD handle);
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
  // Takes the next queued record; null when the queue is empty.
  std::unique_ptr<CAG_Value> TakeQueued();
  // The record is kept when it differs from the last accepted one.
  void Accept(const CAG_ValueBuffer& record);

  thread::CCriticalSection cache_lock_;
  std::map<DWORD, std::unique_ptr<CAG_Value>> cache_;  // guarded by cache_lock_
  thread::CCriticalSection changed_lock_;
  std::map<DWORD, CAG_ValueBuffer> changed_;  // accepted since the owner last took them

 private:
  class Worker : public thread::CThreadingObject {
   public:
    explicit Worker(COPCDataCustomer* owner) : owner_(owner) {}
    void Execute() override { owner_->Execute(); }

   private:
    COPCDataCustomer* owner_;
  };

  thread::CCriticalSection advise_lock_;
  COPCDataManager* manager_ = nullptr;  // guarded by advise_lock_

  std::atomic<bool> all_tags_{false};
  thread::CCriticalSection subscription_lock_;
  std::set<DWORD> subscriptions_;  // guarded by subscription_lock_

  thread::CCriticalSection queue_lock_;
  std::vector<std::unique_ptr<CAG_Value>> queue_;  // guarded by queue_lock_
  size_t queue_head_ = 0;                          // next record to take

  Worker worker_;
};

}  // namespace opcData
