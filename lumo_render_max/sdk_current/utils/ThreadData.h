// The record of one pool thread, shared by the manager and the thread through a reference
// count, with its message queue; and the countdown of a runThreads run. The tracking data
// (lock, current statistics, tag) opens the record, so the allocator can be pointed at it.
// Thread contract: queue operations from any thread (queueLock); tracking data under trackLock;
// the work fields are written by whoever claimed the record and read by its thread after the
// message that hands the work over.
#pragma once
#include <lumo/ThreadManager.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include "CriticalSection.h"
#include "SequenceST.h"
#include "TrackingMap.h"

namespace LumoUtils {

class WinThreadManager;

// Tracking data of one thread: its lock, its current statistics per tag and its tag.
struct ThreadTrackingData {
  SpinCriticalSection trackLock;
  TrackingMap tagStats{10, 0.8f};
  unsigned char tag[16] = {};
};

// The tracking data of threads that are not pool threads, with the accumulated statistics.
struct MainTrackingData : ThreadTrackingData {
  TrackingMap accumulated{10, 0.8f};
};

struct Countdown {
  std::atomic<int> count{0};
  HANDLE event = nullptr;  // manual reset, made on first use
  uint8_t inUse = 0;
};

enum ThreadMessage { kRunMulti = 4096, kEndThread = 4097, kRunSingle = 4098 };

enum ThreadState { kStateIdle = 0, kStateRunning = 1, kStateEnded = 2, kStateClaimed = 3,
                   kStateStarting = 4 };

struct alignas(128) ThreadData : ThreadTrackingData {
  MultiThreadProcedure* multiProcedure = nullptr;
  int* abortFlag = nullptr;
  int* progressCounter = nullptr;
  int threadIndex = 0;
  std::atomic<int> state{kStateIdle};
  HANDLE thread = nullptr;
  Countdown* countdown = nullptr;
  int threadCount = 1;
  WinThreadManager* manager = nullptr;
  ThreadProcedure* singleProcedure = nullptr;
  int64_t param = 0;

  struct MessageNode {
    int message;
    MessageNode* next;
  };
  MessageNode* queueHead = nullptr;
  MessageNode* queueTail = nullptr;
  MessageNode* freeNodes = nullptr;
  SequenceST<MessageNode, 100> nodePool;
  int queued = 0;
  HANDLE wakeEvent = nullptr;
  SpinCriticalSection queueLock;
  std::atomic<int> refCount{1};

  // The name of the procedure given with the work (under trackLock), copied when the work is
  // handed over, so that no procedure pointer is kept past its run.
  char name[64] = {};
  // The last work came from runThreads (its statistics go to the accumulated map at the end).
  bool lastWorkMulti = false;

  // Queues a message and wakes the thread; false when no queue node could be had.
  bool post(int message);
  // Takes the first message, waiting for one.
  int take();
  void setName(const char* text);
  void copyName(char* out, size_t size);
};

// A new record (128-byte aligned, refCount 1), or null.
ThreadData* newThreadData(WinThreadManager* manager);
void addThreadDataRef(ThreadData* r);
// Drops a reference; the last one destroys and frees the record.
void releaseThreadData(ThreadData* r);

}  // namespace LumoUtils
