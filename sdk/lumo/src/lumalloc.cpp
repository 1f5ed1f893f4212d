// The renderer allocator. Its blocks come from the C++ runtime's global operator new, the heap
// that the runtime's own allocations (strings, streams) use, so a block that one side makes and
// the other side frees always returns to the allocator that made it. A registry of the blocks
// handed out gives lurealloc the old size, keeps the live count exact, and lets lufree pass a
// block it did not make back to the runtime's operator delete.
#include "lumo/lumalloc.h"
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace {
std::atomic<size_t> g_liveCap{0};
std::atomic<int64_t> g_failCountdown{0};
std::atomic<size_t> g_failFrom{0};
std::atomic<size_t> g_cap{size_t(64) << 30};
std::atomic<int> g_errnoOnSuccess{0};
std::atomic<int64_t> g_refusedRequests{0};  // requests that never reached a shard

// The sizes of one shard's blocks: open addressing with linear probing, and erasure that moves
// later entries back, so no insertion or erasure allocates except when the table doubles.
class BlockTable {
 public:
  // False when the table had to grow and could not.
  bool insert(void* p, size_t size) {
    if ((used + 1) * 2 > capacity() && !grow()) return false;
    size_t i = home(p);
    while (slots[i].key && slots[i].key != p) i = (i + 1) & mask;
    if (!slots[i].key) ++used;
    slots[i] = {p, size};
    return true;
  }
  bool find(void* p, size_t* size) const {
    const size_t i = slotOf(p);
    if (i == kNone) return false;
    *size = slots[i].size;
    return true;
  }
  bool erase(void* p, size_t* size) {
    size_t i = slotOf(p);
    if (i == kNone) return false;
    if (size) *size = slots[i].size;
    for (size_t j = (i + 1) & mask; slots[j].key; j = (j + 1) & mask) {
      const size_t k = home(slots[j].key);
      // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
      const bool stays = i <= j ? (k > i && k <= j) : (k > i || k <= j);
      if (stays) continue;
      slots[i] = slots[j];
      i = j;
    }
    slots[i] = {nullptr, 0};
    --used;
    return true;
  }

 private:
  struct Slot {
    void* key;
    size_t size;
  };
  static constexpr size_t kNone = ~size_t(0);
  Slot* slots = nullptr;
  size_t mask = 0;
  size_t used = 0;

  size_t capacity() const { return slots ? mask + 1 : 0; }
  // Blocks of one 1 KB stretch of the heap share a run of 64 slots, so that blocks made and
  // freed one after another touch the same few cache lines; the stretches are spread by a hash.
  size_t home(void* p) const {
    const uint64_t a = reinterpret_cast<uintptr_t>(p);
    return size_t(((a >> 10) * 0x9E3779B97F4A7C15ull >> 32) << 6 | ((a >> 4) & 63)) & mask;
  }
  size_t slotOf(void* p) const {
    if (!slots) return kNone;
    for (size_t i = home(p); slots[i].key; i = (i + 1) & mask)
      if (slots[i].key == p) return i;
    return kNone;
  }
  bool grow() {
    const size_t n = slots ? 2 * (mask + 1) : 64;
    auto* fresh = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (!fresh) return false;
    Slot* old = slots;
    const size_t oldCount = capacity();
    slots = fresh;
    mask = n - 1;
    for (size_t i = 0; i < oldCount; ++i) {
      if (!old[i].key) continue;
      size_t j = home(old[i].key);
      while (slots[j].key) j = (j + 1) & mask;
      slots[j] = old[i];
    }
    std::free(old);
    return true;
  }
};

// The counts are changed only under the shard's lock, so that a block costs no atomic
// read-modify-write beyond the lock itself; they are read without it and summed over shards.
struct Shard {
  std::mutex lock;
  BlockTable sizes;
  std::atomic<int64_t> live{0};
  std::atomic<size_t> liveBytes{0};
  std::atomic<int64_t> requests{0};

  template <class T>
  static void add(std::atomic<T>& count, T by) {
    count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }
};
constexpr size_t kShards = 64;

Shard* allShards() {
  // Made on first use and never destroyed, so that frees during static destruction still work.
  static Shard* shards = new Shard[kShards];
  return shards;
}

Shard& shardOf(void* p) {
  // By 64 KB stretches of the heap, so that neighbouring blocks meet in one table.
  const uint64_t a = reinterpret_cast<uintptr_t>(p) >> 16;
  return allShards()[(a * 0x9E3779B97F4A7C15ull >> 58) % kShards];
}

template <class T>
T sumOver(std::atomic<T> Shard::*count) {
  T total = 0;
  const Shard* shards = allShards();
  for (size_t i = 0; i < kShards; ++i) total += (shards[i].*count).load(std::memory_order_relaxed);
  return total;
}

bool refuse(size_t bytes) {
  if (bytes > g_cap.load(std::memory_order_relaxed)) return true;
  size_t budget = g_liveCap.load(std::memory_order_relaxed);
  if (budget && (bytes > budget || sumOver(&Shard::liveBytes) > budget - bytes)) return true;
  size_t from = g_failFrom.load(std::memory_order_relaxed);
  if (from && bytes >= from) return true;
  int64_t c = g_failCountdown.load(std::memory_order_relaxed);
  while (c > 0) {
    if (g_failCountdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}

// Large blocks ask for huge pages where the system grants them on request: a grid of
// hundreds of MB then costs a few hundred page faults instead of tens of thousands.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeFrom = size_t(8) << 20;

void adviseHugePages(void* p, size_t size) {
  if (size < kHugeFrom) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* take(size_t size) {
  if (refuse(size)) {
    g_refusedRequests.fetch_add(1, std::memory_order_relaxed);
    errno = ENOMEM;
    return nullptr;
  }
  void* p = ::operator new(size ? size : 1, std::nothrow);
  if (!p) {
    g_refusedRequests.fetch_add(1, std::memory_order_relaxed);
    errno = ENOMEM;
    return nullptr;
  }
  Shard& s = shardOf(p);
  bool kept;
  {
    std::lock_guard<std::mutex> g(s.lock);
    Shard::add(s.requests, int64_t(1));
    kept = s.sizes.insert(p, size);
    if (kept) {
      Shard::add(s.live, int64_t(1));
      Shard::add(s.liveBytes, size);
    }
  }
  if (!kept) {
    ::operator delete(p);
    errno = ENOMEM;
    return nullptr;
  }
  adviseHugePages(p, size);
  return p;
}

// Removes p from the registry and its counts; false when this allocator did not make it.
bool forget(void* p) {
  Shard& s = shardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  size_t size = 0;
  if (!s.sizes.erase(p, &size)) return false;
  Shard::add(s.live, int64_t(-1));
  Shard::add(s.liveBytes, size_t(0) - size);
  return true;
}

bool sizeOf(void* p, size_t* size) {
  Shard& s = shardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  return s.sizes.find(p, size);
}
}  // namespace

extern "C" {
void* lumalloc(size_t size) { return take(size); }

void* lucalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = take(count * size);
  if (!p) return nullptr;
  std::memset(p, 0, count * size);
  if (int e = g_errnoOnSuccess.load(std::memory_order_relaxed)) errno = e;
  return p;
}

void* lurealloc(void* p, size_t size) {
  if (!p) return take(size);
  size_t old = 0;
  if (!sizeOf(p, &old)) {
    errno = EINVAL;  // not a block of this allocator
    return nullptr;
  }
  void* q = take(size);
  if (!q) return nullptr;
  std::memcpy(q, p, old < size ? old : size);
  lufree(p);
  return q;
}

void lufree(void* p) {
  if (!p) return;
  forget(p);
  ::operator delete(p);
}
}

namespace lumostub {
void failNthAllocation(int64_t n) { g_failCountdown.store(n < 0 ? 0 : n); }
void failAllocationsFrom(size_t bytes) { g_failFrom.store(bytes); }
void setAllocationCap(size_t bytes) { g_cap.store(bytes); }
void setErrnoOnSuccess(int value) { g_errnoOnSuccess.store(value); }
void setLiveBytesCap(size_t bytes) { g_liveCap.store(bytes); }
int64_t liveBlocks() { return sumOver(&Shard::live); }
int64_t allocationRequests() { return g_refusedRequests.load() + sumOver(&Shard::requests); }
void resetAllocationHooks() {
  g_failCountdown.store(0);
  g_failFrom.store(0);
  g_cap.store(size_t(64) << 30);
  g_errnoOnSuccess.store(0);
  g_liveCap.store(0);
}
}  // namespace lumostub
