// LumoUtils::WinThreadManager of the previous renderer SDK: a pool of worker threads made on
// demand and kept, each fed through a queue of messages; no memory tracking, no processor-group
// switch, two priority levels. Its lists are block sequences on the C heap.
// Thread contract: any thread may call any operation; destruction waits for every pool thread.
#pragma once
#include <lumo/ThreadManager.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include "BlockSequence.h"
#include "CriticalSection.h"
#include "ProcessorTopology.h"

namespace LumoUtils {

class WinThreadManager;

// The pending count of one runThreads batch, its manual-reset event and whether a batch holds it.
struct CountdownEvent {
  std::atomic<int32_t> pending{0};
  HANDLE event = nullptr;
  int32_t inUse = 0;
};

enum PoolMessage { kRunBatch = 4096, kQuit = 4097, kRunSingle = 4098 };
enum PoolState { kIdle = 0, kRunning = 1, kTerminated = 2, kTaken = 3, kStarting = 4 };

// One pool thread, shared by the manager and the thread through its reference count.
// Thread contract: the queue under queueLock; the work fields are written by whoever took the
// record and read by its thread after the message that hands the work over.
struct alignas(128) PoolThreadRecord {
  struct MessageNode {
    int32_t message = 0;
    MessageNode* next = nullptr;
  };

  std::atomic<MultiThreadProcedure*> batchProcedure{nullptr};
  int* abortWord = nullptr;
  int32_t progress = 0;
  int32_t index = 0;
  std::atomic<int32_t> state{kIdle};
  HANDLE thread = nullptr;
  CountdownEvent* countdown = nullptr;
  int32_t batchSize = 0;
  WinThreadManager* owner = nullptr;
  std::atomic<ThreadProcedure*> singleProcedure{nullptr};
  int64_t param = 0;
  MessageNode* queueHead = nullptr;
  MessageNode* queueTail = nullptr;
  MessageNode* freeNodes = nullptr;
  BlockSequence<MessageNode> nodeBlocks{100};
  int32_t queued = 0;
  CriticalSection plainLock;
  SpinCriticalSection queueLock;
  HANDLE event = nullptr;  // auto-reset, signalled after each message
  std::atomic<int32_t> refCount{1};
  bool quitPosted = false;  // under the manager's lock: never handed work again

  // Queues a message and wakes the thread (throws ExceptionMsg when no node block can be had).
  void post(int32_t message);
  // The oldest message, waiting for one.
  int32_t take();
  // Drops one reference; the last one frees the record.
  void release();
};

class WinThreadManager final : public ThreadManager {
 public:
  WinThreadManager();
  ~WinThreadManager();

  bool terminateAllThreads(bool force) override;
  int runThreads(int count, MultiThreadProcedure* procedure, ProgressCallback* progress,
                 int report) override;
  void setThreadPriority(int level) override;
  // 0 once queued; -1 when no pool thread could be had.
  int startIndexedProcedure(ThreadProcedure* procedure, int64_t param, int index) override;
  int startProcedure(ThreadProcedure* procedure, int64_t param) override;
  void setStackSize(int size) override;
  int getThreadIndex() override;

  // For tests: the topology (read at the first runThreads) and the pool threads not yet ended
  // (idleOnly: those free for work).
  const ProcessorTopology& getTopology() const { return topology; }
  int countPoolThreads(bool idleOnly);

 private:
  friend void poolThreadProcedure(void* record);
  PoolThreadRecord* takePoolThread(ProgressCallback* progress);
  PoolThreadRecord* newRecord();
  void readTopology();
  void applyPriority(PoolThreadRecord* r);
  CountdownEvent* takeCountdown(int count);
  void freeLists();

  ProcessorTopology topology;
  BlockSequence<PoolThreadRecord*> threads{10};
  int32_t threadCount = 0;
  BlockSequence<CountdownEvent> countdowns{10};
  CriticalSection lock;
  std::atomic<int32_t> priorityLevel{0};
  std::atomic<int32_t> stackSize{0};
  DWORD tlsIndex = 0;
};

// A new manager on the C heap, or null.
ThreadManager* createWinThreadManager();
// Destroys a manager made by createWinThreadManager; null is ignored.
void destroyWinThreadManager(ThreadManager* manager);

}  // namespace LumoUtils

// Names the calling thread for a debugger (the thread-name exception, with no effect without
// a debugger).
void setThreadNameForDebugger(const char* name);
