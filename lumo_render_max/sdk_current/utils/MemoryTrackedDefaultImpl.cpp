// Attaching, detaching and collecting tracking data against the allocator's per-thread calls.
#include "MemoryTrackedDefaultImpl.h"
#include <lumo/luallocThread.h>
#include <cstring>

namespace LumoUtils {

// The record list and its lock are borrowed from the caller and must outlive this object. The tag
// is that of the constructing thread until an attach replaces it.
MemoryTrackedDefaultImpl::MemoryTrackedDefaultImpl(MemoryTracker* tracker,
                                                   SequenceST<ThreadData*, 10>* records,
                                                   CriticalSection* lock)
    : threadRecordsRef(records), lockRef(lock), memoryTracker(tracker) {
  luallocGetTag(mainThreadData.tag);
}

// Merging comes before clearing because the merge takes its own references on the records, while
// the clear drops those of the current map. For a key in both maps, the merged record replaces the
// accumulated one.
void MemoryTrackedDefaultImpl::foldCurrentIntoAccumulated() {
  ScopedEnter<SpinCriticalSection> g(mainThreadData.trackLock);
  mainThreadData.tagStats.mergeInto(mainThreadData.accumulated);
  mainThreadData.tagStats.clear();
}

void MemoryTrackedDefaultImpl::foldRecordsIntoAccumulated() {
  threadRecordsRef->forEach([&](ThreadData*& r) {
    if (!r || r->state.load() == kStateEnded) return;
    // The extra reference keeps the record alive while its locks are held, even if its thread lets
    // go of it meanwhile.
    addThreadDataRef(r);
    {
      ScopedEnter<SpinCriticalSection> rg(r->trackLock);
      {
        ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
        r->tagStats.mergeInto(mainThreadData.accumulated);
      }
      // Still under the record's own lock, so nothing can be added between the merge and this
      // clear and then be lost.
      r->tagStats.clear();
    }
    releaseThreadData(r);
  });
}

int MemoryTrackedDefaultImpl::attachCurrentThread() {
  if (attached.load() || luallocGetMemoryDataForCurrentThread()) return 0;
  if (memoryTracker) {
    foldCurrentIntoAccumulated();
    // Old statistics are copied into a local map so that the tracker is called with no lock held.
    TrackingMap local(10, 0.8f);
    {
      ScopedEnter<CriticalSection> lg(*lockRef);
      ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
      mainThreadData.accumulated.mergeInto(local);
    }
    memoryTracker->takeStatistics(local);
  }
  ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
  mainThreadData.tagStats.clear();
  // From here the main data starts afresh for the calling thread; without a tracker the old
  // accumulated statistics are simply dropped.
  std::memset(mainThreadData.tag, 0, sizeof mainThreadData.tag);
  mainThreadData.accumulated.clear();
  luallocGetTag(mainThreadData.tag);
  luallocInitializeForCurrentThread();
  luallocSetMemoryDataForCurrentThread(static_cast<ThreadTrackingData*>(&mainThreadData),
                                       mainThreadData.tag);
  attached.store(true);
  return 1;
}

bool MemoryTrackedDefaultImpl::isCurrentThreadAttached() {
  // The flag alone does not tell which thread attached; the pointer comparison makes this false on
  // every other thread.
  return attached.load() && luallocGetMemoryDataForCurrentThread() ==
                                static_cast<ThreadTrackingData*>(&mainThreadData);
}

int MemoryTrackedDefaultImpl::detachCurrentThread() {
  if (!isCurrentThreadAttached()) return 0;
  ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
  // The statistics gathered so far stay in the main data, for the next collect or attach to fold
  // in.
  luallocSetMemoryDataForCurrentThread(nullptr, nullptr);
  luallocTerminateForCurrentThread();
  attached.store(false);
  return 1;
}

void MemoryTrackedDefaultImpl::collectThreadData(TrackingMap& map) {
  foldCurrentIntoAccumulated();
  {
    ScopedEnter<CriticalSection> lg(*lockRef);
    foldRecordsIntoAccumulated();
  }
  ScopedEnter<SpinCriticalSection> mg(mainThreadData.trackLock);
  // The accumulated map is not cleared here, so a later collect hands over these entries again.
  mainThreadData.accumulated.mergeInto(map);
}

}  // namespace LumoUtils
