// The 3ds Max heap: MaxHeapOperators gives a class operator new and delete on it, and
// MaxHeapAllocator lets containers use it. The stand-in counts live blocks and can fail a
// chosen allocation, so that tests see leaks and out-of-memory paths.
// Thread contract: every function may be called from any thread at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

namespace maxstub {
// A block of the 3ds Max heap, or null when it is refused.
void* maxHeapAlloc(size_t size) noexcept;
void maxHeapFree(void* p) noexcept;
// Blocks handed out and not yet freed.
int64_t maxHeapLiveBlocks();
// Fail the n-th allocation from now on (1 = the next one); 0 turns it off.
void failNthMaxHeapAllocation(int64_t n);
}  // namespace maxstub

class MaxHeapOperators {
 public:
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return maxstub::maxHeapAlloc(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void* operator new[](size_t size);
  static void* operator new[](size_t size, const std::nothrow_t&) noexcept { return maxstub::maxHeapAlloc(size); }
  static void operator delete(void* p) noexcept { maxstub::maxHeapFree(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { maxstub::maxHeapFree(p); }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void* p) noexcept { maxstub::maxHeapFree(p); }
  static void operator delete[](void* p, const std::nothrow_t&) noexcept { maxstub::maxHeapFree(p); }
};

namespace maxstub {
// A standard allocator over the 3ds Max heap; a refused block throws std::bad_alloc.
template <class T>
struct MaxHeapAllocator {
  using value_type = T;
  MaxHeapAllocator() = default;
  template <class U>
  MaxHeapAllocator(const MaxHeapAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = maxHeapAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { maxHeapFree(p); }
  template <class U>
  bool operator==(const MaxHeapAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const MaxHeapAllocator<U>&) const noexcept { return false; }
};
}  // namespace maxstub
