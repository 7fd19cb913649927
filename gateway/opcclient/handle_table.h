// HandleTable<Record>: the 32-bit client handles that the gateway gives OPC servers for its
// records. A record's address does not fit in an OPCHANDLE in a 64-bit process, so each record
// takes a slot of a table instead, and the handle is the slot index with a generation count:
//
//   bits 0-21   slot index (4M live records of one kind)
//   bits 22-31  generation of the slot, never 0, so no handle is ever 0
//
// Lookup is an index and a comparison. A slot freed by a deleted record goes to the back of the
// free queue and comes back with the next generation, so a handle of a deleted record (a late
// callback) finds nothing instead of a record that took its place.
//
// Threads: records register and unregister on the user-interface thread or the document's worker
// thread; OPC callbacks look records up on COM threads. WithRecord runs its function under the
// shared lock, and Unregister waits for the exclusive one, so a record is never deleted while a
// callback still works on it. Lock order: table lock before the item lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace opcclient {

template <class Record>
class HandleTable {
 public:
  static constexpr uint32_t kIndexBits = 22;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationLimit = 1u << (32 - kIndexBits);

  // A handle for `record`; 0 only when the table is full.
  uint32_t Register(Record* record) {
    std::unique_lock lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else {
      if (slots_.size() > kIndexMask) return 0;
      index = static_cast<uint32_t>(slots_.size());
      slots_.push_back(Slot{});
    }
    Slot& slot = slots_[index];
    slot.record = record;
    return MakeHandle(index, slot.generation);
  }

  // Forgets `handle`; waits until no WithRecord call is running.
  void Unregister(uint32_t handle) {
    std::unique_lock lock(mutex_);
    Slot* slot = Find(handle);
    if (!slot) return;
    slot->record = nullptr;
    slot->generation = slot->generation + 1 < kGenerationLimit ? slot->generation + 1 : 1;
    free_.push_back(handle & kIndexMask);
  }

  // Calls f(Record&) when `handle` denotes a live record and returns true; false otherwise.
  template <class F>
  bool WithRecord(uint32_t handle, F&& f) const {
    std::shared_lock lock(mutex_);
    const Slot* slot = Find(handle);
    if (!slot) return false;
    f(*slot->record);
    return true;
  }

  // The live record of `handle` or null. Only for the thread that owns the records' lifetime
  // (the user-interface thread, or the document's worker thread while its job runs), which cannot
  // race with a deletion.
  Record* Lookup(uint32_t handle) const {
    std::shared_lock lock(mutex_);
    const Slot* slot = Find(handle);
    return slot ? slot->record : nullptr;
  }

 private:
  struct Slot {
    Record* record = nullptr;
    uint32_t generation = 1;
  };

  static uint32_t MakeHandle(uint32_t index, uint32_t generation) {
    return (generation << kIndexBits) | index;
  }
  const Slot* Find(uint32_t handle) const {
    const uint32_t index = handle & kIndexMask;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.record || slot.generation != (handle >> kIndexBits)) return nullptr;
    return &slot;
  }
  Slot* Find(uint32_t handle) {
    return const_cast<Slot*>(static_cast<const HandleTable*>(this)->Find(handle));
  }

  mutable std::shared_mutex mutex_;  // guards slots_ and free_
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
};

}  // namespace opcclient
