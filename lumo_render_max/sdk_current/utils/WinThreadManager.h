// LumoUtils::WinThreadManager: the renderer SDK's pool of worker threads, built into the
// library. Work reaches a pool thread as a queued message; each pool thread attaches its
// memory-tracking record to the allocator while it runs a procedure. The tracking part lives
// in MemoryTrackedDefaultImpl.h, the pool thread record in ThreadData.h.
// Thread contract: any thread may call any operation; destruction waits for every pool thread.
#pragma once
#include <lumo/ThreadManager.h>
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>
#include "MemoryTrackedDefaultImpl.h"
#include "ProcessorTopology.h"
#include "ThreadData.h"

namespace LumoUtils {

class WinThreadManager : public ThreadManager, public MemoryTrackedDefaultImpl {
 public:
  explicit WinThreadManager(MemoryTracker* tracker);
  ~WinThreadManager() override;
  // Made and freed through the renderer allocator.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  bool terminateAllThreads(bool force) override;
  int runThreads(int count, MultiThreadProcedure* procedure, ProgressCallback* progress,
                 int perThreadProgress) override;
  void setThreadPriority(int level) override;
  // Returns 0 once queued; -1 when no pool thread could be had (out of memory, no thread).
  int startIndexedProcedure(ThreadProcedure* procedure, int64_t param, int threadIndex) override;
  int startProcedure(ThreadProcedure* procedure, int64_t param) override;
  void setStackSize(int size) override;
  int getThreadIndex() override;
  MemoryTrackedDefaultImpl* getMemoryTracked() override { return this; }

  // For tests: the topology record (discovered at the first runThreads), and the pool
  // threads not yet ended (idleOnly: those free for work).
  const ProcessorTopology& getTopology() const { return topology; }
  int countPoolThreads(bool idleOnly);

 private:
  friend unsigned workerProcedure(void* record);
  ThreadData* takePoolThread(ProgressCallback* progress);
  void applyPriority(ThreadData* r);
  void discoverTopology();
  void placeThread(ThreadData* r);
  Countdown* takeCountdown(int count);
  void joinLingering();

  ProcessorTopology topology;
  SequenceST<ThreadData*, 10> threadRecords;
  SequenceST<Countdown, 10> countdowns;
  CriticalSection lock;
  std::atomic<int> priorityLevel{0};  // set and read from any thread
  std::atomic<int> stackSize{0};
  DWORD tlsIndex;
  // Placement cursor of runThreads (persists from thread to thread and run to run).
  int placeNode = 0;
  int placeSlot = 0;
  // Threads that outlived a terminateAllThreads time-out; joined before the manager is freed.
  std::vector<HANDLE> lingering;
};

// A new manager on the renderer's global memory tracker, or null.
ThreadManager* createWinThreadManager();
// Destroys a manager made by createWinThreadManager; null is ignored.
void destroyWinThreadManager(ThreadManager* manager);

}  // namespace LumoUtils

// Names the calling thread for a debugger (the thread-name exception, with no effect without
// a debugger).
void setThreadNameForDebugger(const char* name);
