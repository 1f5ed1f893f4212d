// SolParallel: one pass of work split over jobs, one job per pool thread of the registered
// thread manager (GlobalThreadManager.h); without a manager the pass runs on the calling thread.
// Job: the unit of a pass, a procedure that keeps its pool thread asleep between passes.
// Thread contract: one thread drives a SolParallel (construction, initThreads, splitRange,
// runJobs, destruction); only the job bodies run on pool threads, each on its own Job.
#pragma once
#include <lumo/ThreadManager.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <new>
#include "SolArray.h"
#include "TMTJobProcHolder.h"

namespace LumoUtils {
class ProgressCallback;
struct ProcessorTopology;
}  // namespace LumoUtils

namespace SOLUtils {

class SolParallel;

class Job : public LumoUtils::ThreadProcedure {
 public:
  Job();
  // Deletes the rest of the list first; a job whose pool procedure runs is told to leave and
  // waited for (as long as it takes) before anything is freed.
  ~Job() override;
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  // The pool procedure: param is the job's index.
  void run(int64_t param) override;
  const char* getName() override;

  // 1 when the job must stop (told to leave, or the pass is aborted), 0 when its turn has come.
  int waitTurn();
  void passTurn();

  int64_t start = 0;
  int64_t count = 1;
  int64_t end = 0;
  int param = 0;
  int index = 0;
  SolParallel* owner = nullptr;
  Job* next = nullptr;
  HANDLE go;      // manual reset: run the body once
  HANDLE done;    // auto reset: the body has finished
  HANDLE exit;    // auto reset: leave the pool procedure
  HANDLE exited;  // auto reset: the pool procedure has left
};

class SolParallel {
 public:
  // threadManager null: the registered manager at the first initThreads.
  explicit SolParallel(LumoUtils::ThreadManager* threadManager = nullptr);
  virtual ~SolParallel();
  SolParallel(const SolParallel&) = delete;
  SolParallel& operator=(const SolParallel&) = delete;

  virtual void doParallelJob(Job* job);
  virtual const char* getName();
  // 1 when abortFlag is set or the progress callback answers an abort; never changes abortFlag.
  virtual int isAborted();
  virtual Job* createJob();
  virtual int defaultThreadCount();

  // threads -1: the default count; a count below 1 is taken as 1. topology and nodeSelection
  // (one byte per NUMA node) pin the pool threads when both are given.
  void initThreads(int threads, const LumoUtils::ProcessorTopology* topology = nullptr,
                   const SolArray<uint8_t>* nodeSelection = nullptr);
  // Job k of n covers [total*k/n, total*(k+1)/n); makes the default jobs when there are none.
  void splitRange(int64_t total);
  // Runs doParallelJob on every job and returns when all have finished.
  void runJobs(int param, LumoUtils::ProgressCallback* progress);
  // The same with the installed procHolder (see setJobProc).
  void runJobProc(LumoUtils::ProgressCallback* progress);
  // Deletes the installed holder and installs this one (owned; may be null).
  void setJobProc(TMTJobProcHolderInterface* holder);
  void waitJobs();
  // Every job of the pass calls it the same number of times; 1 when the pass is aborted. The
  // abort is decided once per barrier by the last job to arrive, so all jobs answer alike.
  int jobBarrier();

  // Ends the jobs and forgets the manager (the last release of the registered manager).
  void detachFromThreadManager();

  std::atomic<int> progressCounter{0};
  int threadCount = 0;
  TMTJobProcHolderInterface* procHolder = nullptr;
  void* userData = nullptr;
  LumoUtils::ProgressCallback* progress = nullptr;
  std::atomic<int> abortFlag{0};
  HANDLE barrierOpen;
  HANDLE barrierClose;
  std::atomic<int> barrierCount{0};
  const char* name = nullptr;
  Job* jobs = nullptr;
  std::atomic<int> turn{0};
  SolArray<HANDLE> turnEvents;
  SolArray<HANDLE> threadHandles;
  LumoUtils::ThreadManager* threadManager;
  std::atomic<int> startedCount{0};
  HANDLE allStarted;
  // Set by a pass that ran out of memory; the caller tests it after the pass.
  std::atomic<int> outOfMemory{0};

 private:
  friend class Job;
  void deleteJobs();
  void startPass(LumoUtils::ProgressCallback* progress);
  void closeThreadHandles();

  // The manager the current jobs' pool procedures run on (null: they run on the caller).
  LumoUtils::ThreadManager* jobsManager = nullptr;
  // The abort decision of the current barrier, made by its last arriving job.
  std::atomic<int> barrierAborted{0};
};

// Pins count threads cyclically over the processors of the selected nodes (none selected: all).
// Does nothing unless both records are given and more than one node has processors.
void assignThreadAffinity(int count, HANDLE* threads, const LumoUtils::ProcessorTopology* topology,
                          const SolArray<uint8_t>* nodeSelection);

}  // namespace SOLUtils
