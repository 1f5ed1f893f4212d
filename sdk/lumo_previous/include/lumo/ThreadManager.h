// The previous renderer SDK's thread manager interface and the procedure objects it runs. Code
// outside this library (the OpenVDB loader) receives a ThreadManager*, so the operations keep
// the SDK's order. The interface has no virtual destructor: a manager is destroyed through its
// own class.
// Thread contract: any thread may call any ThreadManager operation.
#pragma once
#include <cstdint>

namespace LumoUtils {

class ProgressCallback;

// One procedure run once on one pool thread.
class ThreadProcedure {
 public:
  virtual ~ThreadProcedure() = default;
  virtual void run(int64_t param) = 0;
  // A name for the debugger, or null.
  virtual const char* getName() { return nullptr; }
};

// One procedure run on many threads by runThreads. abortFlag points at the run's shared abort
// int and progressCounter at the thread's own progress int; both are read and written with
// atomic operations while the run lasts.
class MultiThreadProcedure {
 public:
  virtual ~MultiThreadProcedure() = default;
  virtual void run(int* abortFlag, int* progressCounter, int threadIndex, int threadCount) = 0;
  virtual const char* getName() { return nullptr; }

  int progressBase = 0;
  int abortValue = 0;
};

class ThreadManager {
 public:
  virtual bool terminateAllThreads(bool force) = 0;
  // count 0: the default count. Returns the procedure's abort value.
  virtual int runThreads(int count, MultiThreadProcedure* procedure, ProgressCallback* progress,
                         int perThreadProgress) = 0;
  // 0 normal; any other level below normal.
  virtual void setThreadPriority(int level) = 0;
  // Returns 0 once the procedure is queued on a pool thread (it does not wait for it).
  virtual int startIndexedProcedure(ThreadProcedure* procedure, int64_t param, int threadIndex) = 0;
  virtual int startProcedure(ThreadProcedure* procedure, int64_t param) = 0;
  virtual void setStackSize(int size) = 0;
  // The calling pool thread's index, -1 on any other thread.
  virtual int getThreadIndex() = 0;
  virtual int reservedManagerQuery() { return 0; }

 protected:
  ~ThreadManager() = default;
};

}  // namespace LumoUtils
