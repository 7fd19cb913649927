// opcData::CBlockCache and CRecyclingAllocator<T>: an allocator that keeps the last large block it
// got back and hands it out again. A group takes its changed values as one vector per update
// cycle, megabytes with tens of thousands of items; allocating and freeing that much every cycle
// makes the heap map fresh pages each time (a page fault per 4 KB), which costs more than filling
// them. One cache per customer keeps one such block between its cycles.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace opcData {

class CBlockCache {
 public:
  CBlockCache() = default;
  CBlockCache(const CBlockCache&) = delete;
  CBlockCache& operator=(const CBlockCache&) = delete;
  ~CBlockCache() { Release(kept_.exchange(nullptr)); }

  void* Allocate(size_t bytes) {
    if (bytes < kSmallestKept) return ::operator new(bytes);
    Header* block = kept_.exchange(nullptr);
    if (block && block->bytes < bytes) {
      Release(block);
      block = nullptr;
    }
    if (!block) {
      block = static_cast<Header*>(::operator new(sizeof(Header) + bytes));
      block->bytes = bytes;
    }
    return block + 1;
  }

  void Deallocate(void* memory, size_t bytes) {
    if (bytes < kSmallestKept) {
      ::operator delete(memory);
      return;
    }
    Release(kept_.exchange(static_cast<Header*>(memory) - 1));
  }

 private:
  // Smaller blocks come from the heap's own free lists cheaply enough.
  static constexpr size_t kSmallestKept = 64 * 1024;
  struct alignas(16) Header {
    size_t bytes;  // room after the header
  };
  static void Release(Header* block) { ::operator delete(block); }

  std::atomic<Header*> kept_{nullptr};
};

template <class T>
class CRecyclingAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  // Without a cache it allocates from the heap like std::allocator.
  CRecyclingAllocator() = default;
  explicit CRecyclingAllocator(std::shared_ptr<CBlockCache> cache) : cache_(std::move(cache)) {}
  template <class U>
  CRecyclingAllocator(const CRecyclingAllocator<U>& other) : cache_(other.cache_) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    return static_cast<T*>(cache_ ? cache_->Allocate(bytes) : ::operator new(bytes));
  }
  void deallocate(T* memory, size_t n) {
    if (cache_) {
      cache_->Deallocate(memory, n * sizeof(T));
    } else {
      ::operator delete(memory);
    }
  }
  template <class U>
  bool operator==(const CRecyclingAllocator<U>& other) const { return cache_ == other.cache_; }

 private:
  template <class U>
  friend class CRecyclingAllocator;
  std::shared_ptr<CBlockCache> cache_;
};

}  // namespace opcData
