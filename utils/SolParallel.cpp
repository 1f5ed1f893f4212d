// Passes and jobs: creating jobs on pool threads, running a pass and waiting in 10 ms slices
// with the progress pumped, the two-phase barrier, ordered turns, and ending the jobs.
#include "SolParallel.h"

#include <utility>
#include <lumo/ProgressCallback.h>
#include "DefaultThreadCount.h"
#include "FormatString.h"
#include "GlobalThreadManager.h"
#include "Log.h"
#include "ProcessorTopology.h"
#include "sol_alloc.h"

namespace SOLUtils {

namespace {
// Length of one wait for a job to leave. When it runs out, an error is logged and the wait starts
// again, so it sets how often the message repeats and not how long the wait may last.
constexpr DWORD kJobExitSliceMs = 2000;
const HANDLE kNoHandle = nullptr;
}  // namespace

// ---- Job

Job::Job()
    : go(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      done(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      exit(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      exited(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

// A null result makes the new expression yield null without running the constructor, and createJob
// tests for that. The class declares no other operator new, so a plain new Job does not compile.
void* Job::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void Job::operator delete(void* p) noexcept { lufree(p); }

// The recursion on next ends the last job of the list first. The wait for the pool procedure
// depends on owner->jobsManager, so deleteJobs may clear that pointer only after the deletion.
Job::~Job() {
  delete next;
  if (owner && owner->jobsManager) {
    SetEvent(exit);
    // Never free a job whose pool procedure has not left.
    while (WaitForSingleObject(exited, kJobExitSliceMs) == WAIT_TIMEOUT)
      logMessage("[ERROR] Job of %s did not exit properly!\n", owner->name ? owner->name : "");
  }
  CloseHandle(exited);
  CloseHandle(exit);
  CloseHandle(done);
  CloseHandle(go);
}

const char* Job::getName() { return owner ? owner->getName() : "MTJobWithoutOwner"; }

void Job::run(int64_t p) {
  if (owner) {
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so a real handle
    // is made for initThreads to pin. It is stored before startedCount rises, because initThreads
    // reads the table once the count is complete.
    HANDLE real = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    owner->threadHandles[int(p)] = real;
    owner->startedCount.fetch_add(1);
    SetEvent(owner->allStarted);
  }
  HANDLE wake[2] = {go, exit};
  for (;;) {
    WaitForMultipleObjects(2, wake, FALSE, INFINITE);
    // The wait consumes exit if exit ended it, but go is manual reset and stays set, so testing go
    // tells the two apart. With both set, go wins: the body runs once more and exit is still there
    // for the next round.
    if (WaitForSingleObject(go, 0) != WAIT_OBJECT_0) {
      // The last use of a member by this procedure: once exited is set, the destructor may go on
      // and free the job.
      SetEvent(exited);
      return;
    }
    ResetEvent(go);
    if (owner) {
      if (owner->procHolder)
        owner->procHolder->call(this);
      else
        owner->doParallelJob(this);
    }
    SetEvent(done);
  }
}

int Job::waitTurn() {
  if (!owner) return 0;
  while (owner->turn.load() != index) {
    if (WaitForSingleObject(exit, 0) == WAIT_OBJECT_0) {
      SetEvent(exit);  // the zero wait took the signal; the pool procedure still needs it
      return 1;
    }
    if (owner->isAborted() || index >= owner->turnEvents.count) return 1;
    // The turn counter decides and the event merely shortens the wait, so a signal left over from
    // an earlier round costs one extra test. The 1 ms limit lets the loop notice exit and an abort
    // as well.
    WaitForSingleObject(owner->turnEvents[index], 1);
  }
  return 0;
}

// To be called by the job that holds the turn, as the event is chosen from its own index. With 4
// jobs, job 1 raises turn from 1 to 2 and wakes job 2; job 3 raises it to 4, which is threadCount,
// so turn returns to 0 and job 0 is woken. The passing value 4 matches no job's index.
void Job::passTurn() {
  if (!owner) return;
  int t = owner->turn.fetch_add(1) + 1;
  const int events = owner->turnEvents.count;
  if (t == owner->threadCount) {
    owner->turn.store(0);
    if (events > 0) SetEvent(owner->turnEvents[0]);
  } else if (index + 1 < owner->threadCount && index + 1 < events) {
    SetEvent(owner->turnEvents[index + 1]);
  }
}

// ---- SolParallel

SolParallel::SolParallel(LumoUtils::ThreadManager* manager)
    : barrierOpen(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      barrierClose(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      threadManager(manager),
      allStarted(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  turnEvents.growDiv = 4;
  threadHandles.growDiv = 4;
  registerSolParallel(this);
}

// The jobs are ended before the turn and barrier events are closed, because job bodies wait on
// those events.
SolParallel::~SolParallel() {
  closeThreadHandles();
  deleteJobs();
  threadCount = 0;
  threadManager = nullptr;
  unregisterSolParallel(this);
  CloseHandle(allStarted);
  threadHandles.clearAndFree();
  for (int i = 0; i < turnEvents.count; ++i) CloseHandle(turnEvents[i]);
  turnEvents.clearAndFree();
  CloseHandle(barrierOpen);
  CloseHandle(barrierClose);
  delete procHolder;
}

void SolParallel::doParallelJob(Job*) {}
const char* SolParallel::getName() { return "SolParallel"; }

// Job bodies reach this through waitTurn and jobBarrier, so the callback's getAbort is also called
// on pool threads.
int SolParallel::isAborted() {
  if (abortFlag.load()) return 1;
  if (progress && progress->getAbort()) return 1;
  return 0;
}

Job* SolParallel::createJob() {
  Job* j = new (std::nothrow) Job;
  // A job lacking one of its events could not be started, awaited or ended. It has no owner yet,
  // so its destructor does not wait for a pool procedure.
  if (j && (!j->go || !j->done || !j->exit || !j->exited)) {
    delete j;
    j = nullptr;
  }
  return j;
}

int SolParallel::defaultThreadCount() { return getDefaultThreadCount(); }

// The table owns the handles duplicated in Job::run. Entries are nulled so that a second call
// closes nothing twice.
void SolParallel::closeThreadHandles() {
  for (int i = 0; i < threadHandles.count; ++i) {
    if (threadHandles[i]) CloseHandle(threadHandles[i]);
    threadHandles[i] = nullptr;
  }
}

void SolParallel::deleteJobs() {
  delete jobs;  // the list, last job first; each pool procedure is told to leave
  jobs = nullptr;
  jobsManager = nullptr;
}

// Afterwards the next initThreads looks up the registered manager again, and makes a single job
// for the calling thread if there is none.
void SolParallel::detachFromThreadManager() {
  closeThreadHandles();
  deleteJobs();
  threadCount = 0;
  threadManager = nullptr;
}

void SolParallel::initThreads(int threads, const LumoUtils::ProcessorTopology* topology,
                              const SolArray<uint8_t>* nodeSelection) {
  if (!threadManager) threadManager = getGlobalThreadManager();
  if (!threadManager) {
    debugPrintf("Using SolParallel without a thread manager. The code will run in single threaded mode.\n");
    debugPrintf("Please check the %s implementation.\n", getName());
    logMessage("[WARNING] Using SolParallel without a thread manager. The code will run in single threaded mode.\n");
    if (threads != -1)
      debugPrintf("Using SolParallel without threadManager with 'threads' != -1!When the thread manager "
                  "is missing 'threads' value is FORCED to 1.This may BREAK YOUR code!\n");
    threads = 1;
  } else if (threads == -1) {
    threads = defaultThreadCount();
  }
  if (threads < 1) threads = 1;
  if (threads > kMaxThreadCount) threads = kMaxThreadCount;

  // Jobs made on another manager (or on none) never run on this one: make them again.
  if (jobs && threads == threadCount && jobsManager == threadManager) {
    // Kept jobs are pinned again, since the topology or the selection may differ from the last
    // call. A set of jobs cut short by a failure has a smaller threadCount, so asking for the full
    // number again does not end up here but makes new jobs.
    if (threadManager) assignThreadAffinity(threadCount, threadHandles.items, topology, nodeSelection);
    return;
  }
  closeThreadHandles();
  deleteJobs();
  // Stored because ~Job needs it for its message: when the jobs end in ~SolParallel, a virtual
  // getName would no longer reach the derived class.
  name = getName();
  if (threadManager) threadManager->setThreadPriority(1);
  threadCount = 0;
  // Sized before the first job starts, because the pool threads write their entries themselves and
  // the table must not move while they do.
  threadHandles.setSize(threadManager ? threads : 0, &kNoHandle, true);
  if (threadManager && threadHandles.count != threads) {
    logMessage("[ERROR] %s could not make its thread table\n", name);
    threads = 0;
  }
  Job** tail = &jobs;
  int made = 0;
  for (int i = 0; i < threads; ++i) {
    Job* j = createJob();
    if (!j) {
      logMessage("[ERROR] %s could create only %d of %d jobs\n", name, made, threads);
      break;
    }
    j->owner = this;
    j->index = i;
    j->next = nullptr;
    if (threadManager && threadManager->startIndexedProcedure(j, i, i) != 0) {
      logMessage("[ERROR] %s could start only %d of %d jobs\n", name, made, threads);
      j->owner = nullptr;  // never started: nothing to wait for
      delete j;
      break;
    }
    *tail = j;
    // Appending at the tail keeps the list in index order, which splitRange relies on to give job
    // k the k-th range.
    tail = &j->next;
    ++made;
  }
  threadCount = made;
  jobsManager = made ? threadManager : nullptr;
  if (threadManager) {
    // Wait for exactly the jobs that were started.
    while (startedCount.load() < made) WaitForSingleObject(allStarted, INFINITE);
    assignThreadAffinity(made, threadHandles.items, topology, nodeSelection);
  }
  // Cleared for the next initThreads. allStarted is auto reset, so signals of several jobs can
  // merge into one; that is why the wait above tests the count and not the number of wake-ups.
  startedCount.exchange(0);
  ResetEvent(allStarted);
}

void SolParallel::splitRange(int64_t total) {
  if (!jobs) initThreads(-1);
  const int64_t n = threadCount;
  int64_t prev = 0;
  int64_t i = 1;
  for (Job* j = jobs; j; j = j->next, ++i) {
    j->start = prev;
    // Each end is taken from the total, so rounding does not add up: 10 over 3 jobs gives the ends
    // 3, 6 and 10. A total of 2 over 4 jobs gives 0, 1, 1 and 2, so a body must accept an empty
    // range. The product total * i has to fit in 64 bits.
    j->end = i == n ? total : total * i / n;
    j->count = j->end - j->start;
    prev = j->end;
  }
}

void SolParallel::setJobProc(TMTJobProcHolderInterface* holder) {
  delete procHolder;
  procHolder = holder;
}

void SolParallel::startPass(LumoUtils::ProgressCallback* cb) {
  progress = cb;
  // An aborted pass can stop in the middle of a round, so the turn goes back to job 0 here, before
  // any job is woken.
  turn.store(0);
  while (turnEvents.count > threadCount) {
    CloseHandle(turnEvents[turnEvents.count - 1]);
    turnEvents.count -= 1;
  }
  bool turnsReady = true;
  if (turnEvents.count < threadCount) {
    // Grown into a new array, so a failure keeps (and can later close) the events there are.
    SolArray<HANDLE> grown;
    if (grown.setSize(threadCount, nullptr, true)) {
      for (int i = 0; i < threadCount; ++i)
        grown.items[i] = i < turnEvents.count ? turnEvents.items[i] : CreateEventA(nullptr, FALSE, FALSE, nullptr);
      std::swap(grown.items, turnEvents.items);
      std::swap(grown.count, turnEvents.count);
      std::swap(grown.max, turnEvents.max);
    } else {
      turnsReady = false;
    }
  }
  progressCounter.store(0);
  abortFlag.store(0);
  barrierCount.store(0);
  barrierAborted.store(0);
  if (!jobs) {
    logMessage("[ERROR] %s has no jobs to run\n", getName());
    abortFlag.store(1);
  } else if (!turnsReady) {
    // Jobs that take turns would wait on events that are not there: the pass does not run.
    logMessage("[ERROR] %s could not make its turn events\n", getName());
    abortFlag.store(1);
    outOfMemory.store(1);
  }
}

void SolParallel::runJobs(int param, LumoUtils::ProgressCallback* cb) {
  // Job::run prefers an installed holder to doParallelJob, so one left from runJobProc has to go
  // first.
  setJobProc(nullptr);
  startPass(cb);
  for (Job* j = jobs; j; j = j->next) {
    j->param = param;
    if (jobsManager) {
      // done is cleared before go is set. In the other order a quick job's signal could be wiped
      // out, and waitJobs would wait for it forever.
      ResetEvent(j->done);
      SetEvent(j->go);
    } else {
      doParallelJob(j);
    }
  }
  if (jobsManager) waitJobs();
}

// The holder stays installed after the pass, so one setJobProc serves repeated calls until runJobs
// or another setJobProc deletes it.
void SolParallel::runJobProc(LumoUtils::ProgressCallback* cb) {
  startPass(cb);
  for (Job* j = jobs; j; j = j->next) {
    if (jobsManager) {
      ResetEvent(j->done);
      SetEvent(j->go);
    } else if (procHolder) {
      procHolder->call(j);
    }
  }
  if (jobsManager) waitJobs();
}

void SolParallel::waitJobs() {
  if (!jobsManager)
    logMessage("[WARNING] Using SolParallel without a thread manager. The code will run in single threaded mode.\n");
  for (Job* j = jobs; j; j = j->next) {
    // A job that finishes before its place in the list keeps done signalled until the loop gets to
    // it. The 10 ms slices let the driving thread report progress while it waits.
    while (WaitForSingleObject(j->done, 10) == WAIT_TIMEOUT) {
      if (!jobsManager) break;  // nothing runs on a pool thread: nothing to wait for
      if (progress) {
        progress->setProgress(progressCounter.load());
        progress->update();
      }
    }
  }
}

// Arrivals count up and open the first gate; departures count down and open the second. With 3
// jobs the last arrival makes the count 3, and the last departure brings it back to 0. The second
// gate keeps a fast job from running into the next barrier while the first gate is still open. The
// waits have no time limit, so a job that skips a barrier blocks the others.
int SolParallel::jobBarrier() {
  if (barrierCount.fetch_add(1) + 1 == threadCount) {
    barrierAborted.store(isAborted());
    ResetEvent(barrierClose);
    SetEvent(barrierOpen);
  }
  WaitForSingleObject(barrierOpen, INFINITE);
  // The value cannot change here: the next decision needs all jobs to arrive again, and this one
  // has not left yet.
  const int aborted = barrierAborted.load();
  if (barrierCount.fetch_sub(1) - 1 == 0) {
    ResetEvent(barrierOpen);
    SetEvent(barrierClose);
  }
  WaitForSingleObject(barrierClose, INFINITE);
  return aborted;
}

void assignThreadAffinity(int count, HANDLE* threads, const LumoUtils::ProcessorTopology* topology,
                          const SolArray<uint8_t>* nodeSelection) {
  if (!topology || !nodeSelection || !threads || topology->nonEmptyNodes <= 1) return;
  const int nodes = topology->nodes.count;
  const LumoUtils::NumaNodeInfo* info = topology->nodes.items;
  auto picked = [&](int i) { return i < nodeSelection->count && (*nodeSelection)[i] != 0; };
  bool any = false;
  // A selection that picks no node with processors counts as no selection, and nodes beyond the
  // end of the selection array count as not picked.
  for (int i = 0; i < nodes; ++i) any = any || (picked(i) && info[i].mask);
  auto selected = [&](int i) { return info[i].mask && (!any || picked(i)); };
  int slot = 0;
  for (int t = 0; t < count; ++t) {
    int node = -1;
    // The first pass looks for a selected node that ends beyond slot; if there is none, slot wraps
    // to 0 and the second pass searches from the start.
    for (int pass = 0; pass < 2 && node < 0; ++pass) {
      for (int i = 0; i < nodes; ++i)
        if (selected(i) && info[i].cumulative > slot) {
          node = i;
          break;
        }
      if (node < 0) slot = 0;
    }
    if (node < 0) return;
    // cumulative counts the processors up to and including a node. With two nodes of 4 (4 and 8)
    // and just node 1 selected, slot 0 moves up to 4; four threads later it reaches 8 and wraps to
    // 0, which leads to node 1 again.
    const int first = node ? info[node - 1].cumulative : 0;
    if (slot < first) slot = first;  // the processors of unselected nodes are passed over
    if (threads[t]) {
      if (topology->setThreadGroupAffinity) {
        GROUP_AFFINITY g{};
        // The thread may run on any processor in the node's mask; slot merely decides how many
        // threads a node gets before the next one.
        g.Mask = KAFFINITY(info[node].mask);
        g.Group = info[node].group;
        topology->setThreadGroupAffinity(threads[t], &g, nullptr);
      } else {
        SetThreadAffinityMask(threads[t], DWORD_PTR(info[node].mask));
      }
    }
    if (++slot >= topology->totalProcessors) slot = 0;
  }
}

}  // namespace SOLUtils
