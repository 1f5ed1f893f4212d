// The process-wide registry of cached frames: reference counts, sharing and deletion of every
// SolvaneFrameData. The registry object is usually the host's (handed over at start); the
// registry lock is the library's own, one recursive critical section for all of it.
#pragma once
#include "SolArray.h"

class SolvaneFrameData;

// Thread contract: every use goes through the functions below, which hold the registry lock;
// the host's own code uses its registry only where no render thread of the library runs.
class FrameDataArray : public SOLUtils::SolArray<SolvaneFrameData*> {
 public:
  FrameDataArray() = default;
  // Warns about and deletes every frame still registered, from the last to the first.
  ~FrameDataArray() override;
  FrameDataArray(const FrameDataArray&) = delete;
  FrameDataArray& operator=(const FrameDataArray&) = delete;
};

// The host's registry when one was handed over, else one made on first use (and kept).
FrameDataArray* getFrameRegistry();
// Hands the host's registry over (null: the library makes its own on next use).
void setFrameRegistry(FrameDataArray* registry);

// The registry lock; recursive, so a search and the acquire that follows can share one hold.
void enterFrameRegistry();
void leaveFrameRegistry();

// Null gives null. A registered frame gets one more reference; otherwise the frame is added
// with a count of 1 (forceNew, for frames just made, changes nothing: no frame enters twice). Null, with a log line, when the registry cannot grow: the
// frame then stays the caller's.
SolvaneFrameData* acquireFrame(SolvaneFrameData* frame, bool forceNew);
// Drops one reference; at 0 the frame is deleted. Null and unregistered frames are left alone.
void releaseFrame(SolvaneFrameData* frame);

// Holds the registry lock for a scope.
class FrameRegistryLock {
 public:
  FrameRegistryLock() { enterFrameRegistry(); }
  ~FrameRegistryLock() { leaveFrameRegistry(); }
  FrameRegistryLock(const FrameRegistryLock&) = delete;
  FrameRegistryLock& operator=(const FrameRegistryLock&) = delete;
};
