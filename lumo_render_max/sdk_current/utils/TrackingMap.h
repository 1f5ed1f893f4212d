// LumoUtils::TrackingMap: the open-addressing (hopscotch) map from 8-byte allocator tags to
// shared counted statistics records, used by the thread manager's memory tracking. Every
// operation saves the allocator's default-allocation state, allocates untracked, and restores it.
// Thread contract: none inside; each map is guarded by the lock of the tracking data holding it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <lumo/MemoryTracker.h>

namespace LumoUtils {

// Bob Jenkins' lookup3 hashword over length 32-bit words.
uint32_t lookup3HashWords(const uint32_t* k, size_t length, uint32_t initval);

class TrackingMap {
 public:
  // Capacity: the smallest power of two, at least 8, whose product with maxLoad (capped at
  // 0.85) reaches expected. The neighbourhood starts at 4.
  explicit TrackingMap(int expected = 10, float maxLoad = 0.8f);
  ~TrackingMap();
  TrackingMap(const TrackingMap&) = delete;
  TrackingMap& operator=(const TrackingMap&) = delete;

  // Finds or inserts key and makes its entry share record (one reference taken, the entry's
  // previous record released). False when the map cannot grow (nothing changed then).
  bool put(uint64_t key, CountedRecord* record);
  CountedRecord* find(uint64_t key) const;
  // For each occupied key, target's entry shares this map's record.
  void mergeInto(TrackingMap& target) const;
  // Releases every record and makes the map again with its own parameters.
  void clear();

  int count() const { return used; }
  int capacity() const { return cap; }
  int neighbourhood() const { return hood; }
  // The home slot of a key at the current capacity.
  int homeSlot(uint64_t key) const;
  template <class F>
  void forEach(F f) const {
    for (int i = 0; i < cap; ++i)
      if (!slots[i].empty) f(slots[i].key, slots[i].record);
  }

 private:
  struct Slot {
    uint64_t key;
    CountedRecord* record;
    uint8_t empty;
  };
  bool allocate(int capacity);
  bool grow();
  // Places a key known to be absent; false when the table must grow first.
  bool place(uint64_t key, CountedRecord* record);
  void releaseAll();

  Slot* slots = nullptr;
  int cap = 0;
  int used = 0;
  int hood = 4;
  int initialCap = 8;
  float maxLoad = 0.8f;
};

}  // namespace LumoUtils
