// LumoUtils::MemoryTrackedDefaultImpl: the memory-tracking part of the thread manager. It
// keeps the tracking data of threads that are not pool threads, attaches it to the allocator
// for the calling thread, and gathers the statistics of every pool thread record.
// Thread contract: any thread; locks in the order manager lock, record trackLock, main data lock.
#pragma once
#include <lumo/MemoryTracker.h>
#include <atomic>
#include "CriticalSection.h"
#include "SequenceST.h"
#include "ThreadData.h"

namespace LumoUtils {

class MemoryTrackedDefaultImpl : public MemoryTracked {
 public:
  // 0 when already attached, or when the calling thread has tracking data attached.
  int attachCurrentThread() override;
  // 0 unless the calling thread has this part's data attached.
  int detachCurrentThread() override;
  bool isAttached() override { return attached.load(); }
  bool isCurrentThreadAttached() override;
  // Merges every live record's statistics and the main data's into map.
  void collectThreadData(TrackingMap& map) override;

  // For tests and the allocator: the main thread data.
  MainTrackingData& getMainThreadData() { return mainThreadData; }

 protected:
  MemoryTrackedDefaultImpl(MemoryTracker* tracker, SequenceST<ThreadData*, 10>* records,
                           CriticalSection* lock);
  ~MemoryTrackedDefaultImpl() = default;
  // The current map into the accumulated one, then the current map cleared (main data lock).
  void foldCurrentIntoAccumulated();
  // Every record not ended: its statistics into the accumulated map, then cleared. Caller
  // holds the manager lock.
  void foldRecordsIntoAccumulated();

  MainTrackingData mainThreadData;
  SequenceST<ThreadData*, 10>* threadRecordsRef;
  CriticalSection* lockRef;
  MemoryTracker* memoryTracker;
  std::atomic<bool> attached{false};
};

}  // namespace LumoUtils
