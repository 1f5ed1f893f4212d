// The ray-record lists: growth (kept from freeing what a march works on), the copying lookup
// and storing of records. Entry arrays come from the renderer allocator with their element
// count in a header before the entries.
#include "RayData.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include <lumo/LumoContext.h>

#include "Log.h"
#include "sol_alloc.h"

namespace {

using Entry = VolumeShaderLumo::RayDataEntry;

// Room for the count and the retired chain, keeping the entries aligned.
struct Header {
  // Kept with the block because deleteEntries() gets only the entry pointer and has to destroy
  // each element.
  int64_t count;
  Entry* next;
};
constexpr size_t kHeader = alignof(Entry) > sizeof(Header) ? alignof(Entry) : sizeof(Header);

// Valid only for pointers that newEntries() returned.
Header* headerOf(Entry* e) {
  return reinterpret_cast<Header*>(reinterpret_cast<char*>(e) - kHeader);
}

Entry* newEntries(int64_t n) {
  if (n <= 0) return nullptr;
  const uint64_t limit = (uint64_t(1) << 40) / sizeof(Entry);
  // Limiting the block to 2^40 bytes keeps the size computed below from overflowing.
  if (uint64_t(n) > limit) return nullptr;
  void* block = lumalloc(kHeader + size_t(n) * sizeof(Entry));
  if (!block) return nullptr;
  *static_cast<Header*>(block) = Header{n, nullptr};
  Entry* e = reinterpret_cast<Entry*>(static_cast<char*>(block) + kHeader);
  for (int64_t i = 0; i < n; ++i) new (e + i) Entry();
  return e;
}

void deleteEntries(Entry* e) {
  if (!e) return;
  Header* h = headerOf(e);
  const int64_t n = h->count;
  for (int64_t i = 0; i < n; ++i) e[i].~Entry();
  lufree(h);
}

void deleteChain(Entry* e) {
  while (e) {
    // Read before the block that holds it is freed.
    Entry* next = headerOf(e)->next;
    deleteEntries(e);
    e = next;
  }
}

// The capacity a list of capacity cap and growth step grows to for n entries.
int64_t grownCapacity(int64_t cap, int64_t step, int64_t n, bool exact) {
  if (exact) return n;
  // Goes to the next multiple of step above n, even when n is a multiple itself: with step 8, 10
  // gives 16 and 16 gives 24. Without a step the capacity doubles, so 4 grows to 16 for 9 entries.
  if (step >= 1) return n + step - n % step;
  // Doubling would never get away from 0.
  if (cap < 1) return n;
  while (cap < n) cap *= 2;
  return cap;
}

}  // namespace

VolumeShaderLumo::RayDataList::~RayDataList() {
  deleteEntries(entries);
  deleteChain(retired);
}

// Shrinking only lowers the count and keeps the memory. On failure the old entries, count and
// capacity stay as they were.
bool VolumeShaderLumo::RayDataList::resize(int32_t n, bool exact) {
  if (n < 0) return false;
  if (capacity >= n) {
    count = n;
    return true;
  }
  const int64_t cap = grownCapacity(capacity, step, n, exact);
  Entry* grown = cap <= INT32_MAX ? newEntries(cap) : nullptr;
  if (!grown) {
    logMessage("[ERROR] VolumeShaderLumo: no memory for %d ray records\n", n);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    grown[i].key = entries[i].key;
    grown[i].data = entries[i].data;
  }
  // A march may still hold a reference into the old array, so that array joins the retired chain
  // until the last march has ended.
  if (marching > 0 && entries) {
    headerOf(entries)->next = retired;
    retired = entries;
  } else {
    deleteEntries(entries);
  }
  entries = grown;
  capacity = int32_t(cap);
  count = n;
  return true;
}

// The march may have worked on a record in a retired array, so its result is copied into the
// current one; the address test avoids copying a record onto itself. The copy has to come before
// the chain is freed.
void VolumeShaderLumo::RayDataList::endGrownMarch(const RayData& marched, int32_t depth) {
  if (depth >= 0 && depth < count && &entries[depth].data != &marched)
    entries[depth].data = marched;
  // Marches can overlap, and only the last one to end may free the old arrays.
  if (--marching > 0) return;
  deleteChain(retired);
  retired = nullptr;
}

VolumeShaderLumo::RayDataList* VolumeShaderLumo::RayDataList::create() {
  void* p = lumalloc(sizeof(RayDataList));
  return p ? new (p) RayDataList() : nullptr;
}

// Counterpart of create(): the destructor is called by hand because the memory came from lumalloc.
void VolumeShaderLumo::RayDataList::destroy(RayDataList* list) {
  if (!list) return;
  list->~RayDataList();
  lufree(list);
}

void VolumeShaderLumo::freeThreadRayData(ThreadRayData& slot) {
  if (slot.lists) {
    for (int32_t i = 0; i < slot.count; ++i) RayDataList::destroy(slot.lists[i]);
    lufree(slot.lists);
  }
  // Resetting the slot makes a second call find nothing to free.
  slot.lists = nullptr;
  slot.count = 0;
}

// Hands out a copy, so the caller's record stays valid when the list grows.
bool VolumeShaderLumo::findRayData(const ThreadRayData& slot,
                                   const LumoUtils::LumoContext& context, RayData& out) {
  const RayData* found = lookupRayData(slot, context);
  if (!found) return false;
  out = *found;
  return true;
}

void VolumeShaderLumo::storeRayData(ThreadRayData& slot, const LumoUtils::LumoContext& context,
                                    const RayData& data) {
  RayDataList* list = threadList(slot, context);
  const int depth = context.traceDepth;
  // The largest depth is refused because depth + 1 would overflow.
  if (!list || depth < 0 || depth == INT32_MAX) return;
  if (depth >= list->count) {
    const int32_t old = list->count;
    if (!list->resize(depth + 1, false)) return;
    // Shrinking leaves old records behind, so keys in the gap are reset. Going from a count of 2
    // to depth 5 clears entries 2 to 5, and then entry 5 gets its real key.
    for (int32_t i = old; i <= depth; ++i) list->entries[i].key = 0;
  }
  RayDataEntry& e = list->entries[depth];
  e.key = int32_t(context.rayKey);
  e.data = data;
}
