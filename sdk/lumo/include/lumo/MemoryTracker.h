// The renderer's memory tracker and the counted statistics records of its allocator.
// Objects that keep per-thread allocation statistics (the thread manager) register with the
// global tracker and hand it maps of statistics. The stand-in tracker counts what each of its
// operations received; tests may install their own tracker or none.
// Thread contract: the tracker's operations may be called from any thread at once.
#pragma once
#include <atomic>
#include <cstddef>

namespace LumoUtils {

class TrackingMap;  // the tag-to-record map of the tracking part (utility library)

// A statistics record shared by several maps. Releasing the last reference calls release on
// the data and then on the record itself.
struct CountedRecord {
  void (*release)(void* block);
  void* data;
  std::atomic<int> refCount;
};

inline void addRecordRef(CountedRecord* r) { r->refCount.fetch_add(1, std::memory_order_relaxed); }
inline void releaseRecordRef(CountedRecord* r) {
  if (r->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    void (*rel)(void*) = r->release;
    rel(r->data);
    rel(r);
  }
}

// What a tracked object offers the tracker (the operations of the tracking part, in order).
class MemoryTracked {
 public:
  virtual int attachCurrentThread() = 0;
  virtual int detachCurrentThread() = 0;
  virtual bool isAttached() = 0;
  virtual bool isCurrentThreadAttached() = 0;
  virtual void collectThreadData(TrackingMap& map) = 0;

 protected:
  ~MemoryTracked() = default;
};

class MemoryTracker {
 public:
  virtual ~MemoryTracker() = default;
  virtual const char* getName() = 0;
  // Operation 3: a tracked object announces itself; 4: it leaves.
  virtual void registerTracked(MemoryTracked* object) = 0;
  virtual void unregisterTracked(MemoryTracked* object) = 0;
  // Operation 5: statistics gathered by a tracked object (the map stays the caller's).
  virtual void takeStatistics(const TrackingMap& map) = 0;
};

MemoryTracker* getGlobalMemoryTracker();

}  // namespace LumoUtils

namespace lumostub {
// What the stand-in tracker received.
struct TrackerCounts {
  int registered;
  int unregistered;
  int statistics;
  int live;  // registered and not yet unregistered
};
TrackerCounts trackerCounts();
void resetTrackerCounts();
// Replaces the global tracker (null: no tracker); restoreGlobalMemoryTracker brings back the
// stand-in's own.
void setGlobalMemoryTracker(LumoUtils::MemoryTracker* tracker);
void restoreGlobalMemoryTracker();
// A record with refCount 1 and dataBytes of zeroed data, both from lumalloc, released with
// lufree; null when the allocation fails.
LumoUtils::CountedRecord* newCountedRecord(size_t dataBytes);
}  // namespace lumostub
