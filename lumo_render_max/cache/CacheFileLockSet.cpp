// The hopscotch set of open cache file names and lookup3's hashlittle that places them.
#include "CacheFileLockSet.h"
#include <cstring>
#include "Lookup3.h"
#include "sol_alloc.h"

namespace {

// Keeps names in an open-addressed table where each name sits fewer than hood slots after its home
// slot, with no free slot in between. find relies on both rules to stop early; place with
// displace, and remove with its shifting, restore them. insert and remove resize through rehash,
// which places every name anew. Names are compared as text but held as borrowed pointers.
inline uint32_t word(const uint8_t* k) {
  return uint32_t(k[0]) | uint32_t(k[1]) << 8 | uint32_t(k[2]) << 16 | uint32_t(k[3]) << 24;
}

}  // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + uint32_t(length) + initval;
  // Exactly 12 remaining bytes leave the loop, so they get the final mix.
  while (length > 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    LumoUtils::lookup3Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The last 1 to 12 bytes, zero-padded.
  uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  a += word(tail);
  b += word(tail + 4);
  c += word(tail + 8);
  LumoUtils::lookup3Final(a, b, c);
  return c;
}

uint32_t hashFileName(const char* name, size_t length) { return hashlittle(name, length, 0); }

uint32_t CacheFileLockSet::startCapacity() {
  // 8 x 0.8 = 6.4 falls short of 10 and 16 x 0.8 = 12.8 doesn't, so the result is 16.
  uint32_t c = 8;
  while (float(c) * kMaxLoad < float(kMinSize)) c *= 2;
  return c;
}

CacheFileLockSet::CacheFileLockSet() { rehash(startCapacity()); }

CacheFileLockSet::~CacheFileLockSet() { lufree(entries); }

uint32_t CacheFileLockSet::homeSlot(const char* name) const {
  return cap ? hashFileName(name, std::strlen(name)) & (cap - 1) : 0;
}

int64_t CacheFileLockSet::find(const char* name) const {
  if (!cap || !name) return -1;
  uint32_t home = homeSlot(name);
  uint32_t span = hood < cap ? hood : cap;
  for (uint32_t k = 0; k < span; ++k) {
    uint32_t s = (home + k) & (cap - 1);
    if (entries[s].empty) return -1;
    if (std::strcmp(entries[s].name, name) == 0) return s;
  }
  return -1;
}

bool CacheFileLockSet::contains(const char* name) const { return find(name) >= 0; }

bool CacheFileLockSet::displace(uint32_t home, uint32_t& d) {
  uint32_t mask = cap - 1;
  uint32_t f = (home + d) & mask;
  for (uint32_t i = 0; i < hood; ++i) {
    // Tries the hood slots before the free one, farthest first. With hood 4, home 2 and d = 5,
    // slot 7 is free and slots 3 to 6 are tried; a name in slot 4 with home 4 may move to 7, as 3
    // < 4, and d becomes 5 - 4 + 1 = 2.
    uint32_t c = (home + d - hood + i) & mask;
    if (entries[c].empty) continue;
    uint32_t g = homeSlot(entries[c].name);
    uint32_t dist;
    if (g < f)
      dist = f - g;
    else if (g > f)
      dist = f + cap - g;
    else
      continue;
    if (dist < hood) {
      entries[f] = entries[c];
      entries[c].empty = 1;
      d = d - hood + i;
      return true;
    }
  }
  return false;
}

bool CacheFileLockSet::place(const char* name, bool mayRehash, bool& restarted) {
  restarted = false;
  uint32_t mask = cap - 1;
  uint32_t home = homeSlot(name);
  uint32_t d = 0;
  while (d < cap && !entries[(home + d) & mask].empty) ++d;
  if (d == cap) return false;
  while (d >= hood) {
    if (displace(home, d)) continue;
    // After a rehash the home slot and d are stale, so the caller must start over.
    if (hood >= 32 && mayRehash && load() >= 0.5f && rehash(cap * 2)) {
      restarted = true;
      return false;
    }
    hood += 4;
  }
  Entry& e = entries[(home + d) & mask];
  e.name = name;
  e.empty = 0;
  return true;
}

bool CacheFileLockSet::insert(const char* name, bool checkDuplicates) {
  if (!name) return false;
  for (;;) {
    if (!cap && !rehash(startCapacity())) return false;
    // 13 names in 16 slots make 0.8125, so the next insert doubles the array first.
    if (load() > kMaxLoad) rehash(cap * 2);  // without memory the old array serves on
    // A name already present counts as success: the first pointer stays and count doesn't rise.
    if (checkDuplicates && find(name) >= 0) return true;
    bool restarted = false;
    if (place(name, true, restarted)) {
      ++count;
      return true;
    }
    if (!restarted) return false;
  }
}

bool CacheFileLockSet::remove(const char* name) {
  int64_t found = find(name);
  if (found < 0) return false;
  uint32_t mask = cap - 1;
  uint32_t a = uint32_t(found);
  entries[a].empty = 1;
  uint32_t span = hood < cap ? hood : cap;
  for (uint32_t j = 1; j < span;) {
    uint32_t e = (a + j) & mask;
    if (entries[e].empty) break;
    uint32_t g = homeSlot(entries[e].name);
    // A name may fill the gap only if its home isn't after the gap. With a = 5 and e = 7, home 5
    // moves and home 6 stays; across the wrap, with a = 15 and e = 1, home 14 moves and home 0
    // stays.
    bool move = e > a ? (g <= a || g > e) : (e < g && g <= a);
    if (move) {
      entries[a] = entries[e];
      entries[e].empty = 1;
      a = e;
      j = 1;
    } else {
      ++j;
    }
  }
  --count;
  // 7 names in 32 slots make 0.22 and shrink the array to 16; 16 never becomes 8, since 6.4 is
  // below 10.
  if (load() < kMinLoad && float(cap / 2) * kMaxLoad >= float(kMinSize)) rehash(cap / 2);
  return true;
}

bool CacheFileLockSet::rehash(uint32_t newCapacity) {
  if (newCapacity < count || newCapacity == 0 || (newCapacity & (newCapacity - 1))) return false;
  Entry* fresh = static_cast<Entry*>(lumalloc(sizeof(Entry) * size_t(newCapacity)));
  if (!fresh) return false;
  for (uint32_t i = 0; i < newCapacity; ++i) fresh[i] = Entry{nullptr, 1};
  Entry* old = entries;
  uint32_t oldCap = cap;
  // place works on these fields, so they switch before the names move. It finds room for each, as
  // newCapacity is at least count.
  entries = fresh;
  cap = newCapacity;
  hood = kStartNeighbourhood;
  bool restarted;
  for (uint32_t i = 0; i < oldCap; ++i)
    if (!old[i].empty) place(old[i].name, false, restarted);
  lufree(old);
  return true;
}

namespace {

// Made at load, gone at unload.
struct LockSetStorage {
  CacheFileLockSet set;
  CRITICAL_SECTION section;
  LockSetStorage() { InitializeCriticalSection(&section); }
  ~LockSetStorage() { DeleteCriticalSection(&section); }
};

LockSetStorage g_storage;

}  // namespace

CacheFileLockSet& cacheFileLockSet() { return g_storage.set; }
CRITICAL_SECTION* cacheFileLockSection() { return &g_storage.section; }
