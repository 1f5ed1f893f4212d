// Hopscotch insertion: a key lives within `hood` slots of its home slot; an insertion that
// finds the nearest empty slot farther away moves entries forward (each staying within its own
// neighbourhood) until the hole is close enough, widening the neighbourhood or doubling the
// table when no move helps. Lookups scan the whole neighbourhood, so a hole left by an
// insertion that failed half way (out of memory) never hides a key.
#include "TrackingMap.h"
#include <lumo/luallocThread.h>
#include <cstring>
#include "Lookup3.h"
#include "sol_alloc.h"

namespace LumoUtils {

namespace {
// The allocator's default-allocation state, restored at the end of every map operation.
class DefaultAllocations {
 public:
  DefaultAllocations() : saved(luallocGetDefaultAllocationsEnable()) { luallocSetDefaultAllocations(1); }
  ~DefaultAllocations() { luallocSetDefaultAllocations(saved); }

 private:
  int saved;
};
}  // namespace

uint32_t lookup3HashWords(const uint32_t* k, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + (uint32_t(length) << 2) + initval;
  while (length > 3) {
    a += k[0];
    b += k[1];
    c += k[2];
    lookup3Mix(a, b, c);
    length -= 3;
    k += 3;
  }
  switch (length) {
    case 3: c += k[2]; [[fallthrough]];
    case 2: b += k[1]; [[fallthrough]];
    case 1:
      a += k[0];
      lookup3Final(a, b, c);
      break;
    default:
      break;
  }
  return c;
}

TrackingMap::TrackingMap(int expected, float load) {
  maxLoad = load > 0.85f ? 0.85f : (load > 0.05f ? load : 0.05f);
  int c = 8;
  while (c * maxLoad < float(expected) && c < (1 << 30)) c *= 2;
  initialCap = c;
  DefaultAllocations g;
  allocate(initialCap);
}

TrackingMap::~TrackingMap() {
  DefaultAllocations g;
  releaseAll();
  lufree(slots);
}

bool TrackingMap::allocate(int capacity) {
  auto* s = static_cast<Slot*>(lumalloc(size_t(capacity) * sizeof(Slot)));
  if (!s) return false;
  for (int i = 0; i < capacity; ++i) {
    s[i].key = 0;
    s[i].record = nullptr;
    s[i].empty = 1;
  }
  lufree(slots);
  slots = s;
  cap = capacity;
  used = 0;
  return true;
}

int TrackingMap::homeSlot(uint64_t key) const {
  if (cap == 0) return 0;
  uint32_t words[2] = {uint32_t(key), uint32_t(key >> 32)};
  return int(lookup3HashWords(words, 2, 0) & uint32_t(cap - 1));
}

CountedRecord* TrackingMap::find(uint64_t key) const {
  DefaultAllocations g;
  if (cap == 0) return nullptr;
  int h = homeSlot(key);
  int limit = hood < cap ? hood : cap;
  for (int i = 0; i < limit; ++i) {
    const Slot& s = slots[(h + i) & (cap - 1)];
    if (!s.empty && s.key == key) return s.record;
  }
  return nullptr;
}

bool TrackingMap::grow() {
  Slot* old = slots;
  int oldCap = cap;
  int newCap = cap ? cap * 2 : initialCap;
  auto* s = static_cast<Slot*>(lumalloc(size_t(newCap) * sizeof(Slot)));
  if (!s) return false;
  for (int i = 0; i < newCap; ++i) {
    s[i].key = 0;
    s[i].record = nullptr;
    s[i].empty = 1;
  }
  slots = s;
  cap = newCap;
  used = 0;
  for (int i = 0; i < oldCap; ++i) {
    if (old[i].empty) continue;
    // A rehash into twice the room can still need wider neighbourhoods; place() widens them.
    while (!place(old[i].key, old[i].record)) hood += 4;
  }
  lufree(old);
  return true;
}

bool TrackingMap::place(uint64_t key, CountedRecord* record) {
  const int mask = cap - 1;
  int h = homeSlot(key);
  int d = 0;
  while (d < cap && !slots[(h + d) & mask].empty) ++d;
  if (d == cap) return false;
  int e = (h + d) & mask;
  while (d >= hood && hood < cap) {
    bool moved = false;
    for (int k = hood - 1; k >= 1 && !moved; --k) {
      int j = (e - k) & mask;
      int hj = homeSlot(slots[j].key);
      if (((e - hj) & mask) < hood) {
        slots[e] = slots[j];
        slots[j].empty = 1;
        slots[j].record = nullptr;
        e = j;
        d -= k;
        moved = true;
      }
    }
    if (!moved) return false;
  }
  slots[e].key = key;
  slots[e].record = record;
  slots[e].empty = 0;
  ++used;
  return true;
}

bool TrackingMap::put(uint64_t key, CountedRecord* record) {
  DefaultAllocations g;
  if (cap == 0 && !grow()) return false;
  // An existing key is replaced in place.
  {
    int h = homeSlot(key);
    int limit = hood < cap ? hood : cap;
    for (int i = 0; i < limit; ++i) {
      Slot& s = slots[(h + i) & (cap - 1)];
      if (!s.empty && s.key == key) {
        if (record) addRecordRef(record);
        if (s.record) releaseRecordRef(s.record);
        s.record = record;
        return true;
      }
    }
  }
  if (float(used) / float(cap) > maxLoad && !grow()) return false;
  while (!place(key, record)) {
    hood += 4;
    if (hood > 31 && float(used) / float(cap) >= 0.5f && !grow()) return false;
  }
  if (record) addRecordRef(record);
  return true;
}

void TrackingMap::mergeInto(TrackingMap& target) const {
  DefaultAllocations g;
  for (int i = 0; i < cap; ++i)
    if (!slots[i].empty) target.put(slots[i].key, slots[i].record);
}

void TrackingMap::releaseAll() {
  for (int i = 0; i < cap; ++i) {
    if (!slots[i].empty && slots[i].record) releaseRecordRef(slots[i].record);
    slots[i].empty = 1;
    slots[i].record = nullptr;
  }
  used = 0;
}

void TrackingMap::clear() {
  DefaultAllocations g;
  releaseAll();
  hood = 4;
  if (cap != initialCap) {
    lufree(slots);
    slots = nullptr;
    cap = 0;
    allocate(initialCap);
  }
}

}  // namespace LumoUtils
