// The process-wide set of cache file names being read: an open-addressed hopscotch table keyed
// by the lookup3 hash of the name's bytes. Kept apart from the file lock so that the table can
// be tested alone.
// Thread contract: callers hold the set's critical section (cacheFileLockSection()).
#pragma once
#include <cstdint>
#include <windows.h>

// lookup3 hashlittle over length bytes with an initial value.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
// The hash of a name's bytes without its terminator (initial value 0).
uint32_t hashFileName(const char* name, size_t length);

class CacheFileLockSet {
 public:
  struct Entry {
    const char* name;  // borrowed from the holder; valid until the name leaves the set
    uint8_t empty;     // 1 = free slot
  };

  static constexpr float kMinLoad = 0.25f;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr uint32_t kMinSize = 10;
  static constexpr uint32_t kStartNeighbourhood = 4;

  // 16 free slots, or none when the array can't be had (made on first insert then).
  CacheFileLockSet();
  ~CacheFileLockSet();
  CacheFileLockSet(const CacheFileLockSet&) = delete;
  CacheFileLockSet& operator=(const CacheFileLockSet&) = delete;

  // False only when the name could not be stored (no memory for a larger array).
  bool insert(const char* name, bool checkDuplicates);
  bool remove(const char* name);
  bool contains(const char* name) const;
  // False when the new array can't be had; the set then stays as it was.
  bool rehash(uint32_t newCapacity);

  uint32_t capacity() const { return cap; }
  uint32_t size() const { return count; }
  uint32_t neighbourhood() const { return hood; }
  // The name held in a slot, or null for a free slot.
  const char* slot(uint32_t i) const { return i < cap && !entries[i].empty ? entries[i].name : nullptr; }
  uint32_t homeSlot(const char* name) const;

  // The capacity at start-up: the smallest power of two from 8 whose product with the maximum
  // load reaches the minimum size.
  static uint32_t startCapacity();

 private:
  // Slot of the name, or -1.
  int64_t find(const char* name) const;
  // Moves a name of the hood before the free slot home + d into it; d shrinks.
  bool displace(uint32_t home, uint32_t& d);
  // Places a name in the current array, growing the neighbourhood as needed; false when full.
  bool place(const char* name, bool mayRehash, bool& restarted);
  float load() const { return float(count) / float(cap); }

  Entry* entries = nullptr;
  uint32_t cap = 0;
  uint32_t count = 0;
  uint32_t hood = kStartNeighbourhood;
};

// The set and its critical section, made at load.
CacheFileLockSet& cacheFileLockSet();
CRITICAL_SECTION* cacheFileLockSection();
