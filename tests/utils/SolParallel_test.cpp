// Parallel passes without threads: the manager-less fallback and its notices, the registration
// count of the global manager, node selection of assignThreadAffinity, a failed job.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>
#include <map>
#include <string>
#include <vector>
#include "GlobalThreadManager.h"
#include "Log.h"
#include "SolParallel.h"
#include "TempDir.h"
#include "WinThreadManager.h"

using SOLUtils::Job;
using SOLUtils::SolParallel;

namespace {
// Takes its turn twice per job, as passes that leave their halves in job order do.
struct TakingTurns : SolParallel {
  int ran = 0;
  void doParallelJob(Job* j) override {
    for (int h = 0; h < 2; ++h) {
      j->waitTurn();
      j->passTurn();
    }
    ++ran;
  }
  const char* getName() override { return "TakingTurns"; }
};

struct Recording : SolParallel {
  std::vector<DWORD> threads;
  std::vector<int> params;
  void doParallelJob(Job* j) override {
    threads.push_back(GetCurrentThreadId());
    params.push_back(j->param);
  }
  const char* getName() override { return "Recording"; }
};

bool debugSaw(const std::string& text) {
  for (const std::string& s : winstub::debugOutputCapture())
    if (s == text) return true;
  return false;
}

// A fake "manager" pointer: never called by the registration functions.
LumoUtils::ThreadManager* fakeManager(int n) {
  return reinterpret_cast<LumoUtils::ThreadManager*>(static_cast<intptr_t>(0x1000 * n));
}
}  // namespace

TEST(SolParallel, WithoutAManagerOnePassRunsOnTheCallingThreadAfterTheNotices) {
  ASSERT_EQ(SOLUtils::getGlobalThreadManager(), nullptr);
  std::string log = soltest::makeTempDir("par") + "/p.log";
  setLogFilePath(log.c_str(), 1);
  winstub::clearDebugOutputCapture();
  Recording r;
  r.initThreads(8);
  EXPECT_EQ(r.threadCount, 1);
  EXPECT_TRUE(debugSaw("Using SolParallel without a thread manager. The code will run in single threaded mode.\n"));
  EXPECT_TRUE(debugSaw("Please check the Recording implementation.\n"));
  EXPECT_TRUE(debugSaw("Using SolParallel without threadManager with 'threads' != -1!When the thread manager "
                       "is missing 'threads' value is FORCED to 1.This may BREAK YOUR code!\n"));
  EXPECT_EQ(soltest::readFile(log),
            "[WARNING] Using SolParallel without a thread manager. The code will run in single threaded mode.\n");
  r.splitRange(10);
  r.runJobs(4, nullptr);
  EXPECT_EQ(r.threads, std::vector<DWORD>{GetCurrentThreadId()});
  EXPECT_EQ(r.params, std::vector<int>{4});
  EXPECT_EQ(r.jobs->start, 0);
  EXPECT_EQ(r.jobs->end, 10);
}

TEST(SolParallel, RegistrationIsCountedAndTheLastReleaseDetachesEveryPass) {
  LumoUtils::ThreadManager* m = fakeManager(1);
  Recording r;
  r.initThreads(1);  // no manager: a job of its own
  ASSERT_NE(r.jobs, nullptr);
  std::string log = soltest::makeTempDir("reg") + "/r.log";
  setLogFilePath(log.c_str(), 1);
  EXPECT_FALSE(SOLUtils::setGlobalThreadManager(m));
  EXPECT_TRUE(SOLUtils::setGlobalThreadManager(m));
  EXPECT_FALSE(SOLUtils::setGlobalThreadManager(fakeManager(2)));  // refused, still counted
  EXPECT_EQ(SOLUtils::getGlobalThreadManager(), m);
  EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), 3);
  EXPECT_FALSE(SOLUtils::releaseGlobalThreadManager());
  EXPECT_FALSE(SOLUtils::releaseGlobalThreadManager());
  EXPECT_EQ(SOLUtils::getGlobalThreadManager(), m);
  EXPECT_TRUE(SOLUtils::releaseGlobalThreadManager());
  EXPECT_EQ(SOLUtils::getGlobalThreadManager(), nullptr);
  EXPECT_EQ(r.jobs, nullptr);
  EXPECT_EQ(r.threadCount, 0);
  EXPECT_FALSE(SOLUtils::releaseGlobalThreadManager());  // one too many
  EXPECT_EQ(SOLUtils::getGlobalThreadManagerCount(), 0);
  EXPECT_EQ(soltest::readFile(log),
            "[ERROR] A different thread manager was set from the one already in use by this DLL!\n"
            "[ERROR] More releases than sets of the global thread manager!\n");
  // The count came back to 0: the next set registers again.
  EXPECT_FALSE(SOLUtils::setGlobalThreadManager(m));
  EXPECT_TRUE(SOLUtils::releaseGlobalThreadManager());
}

TEST(SolParallel, TurnEventsThatCannotBeMadeAbortThePassInsteadOfIndexingPastThem) {
  const std::string log = soltest::makeTempDir("turns") + "/t.log";
  setLogFilePath(log.c_str(), 1);
  TakingTurns pass;
  pass.initThreads(1);
  pass.splitRange(1);
  lumostub::failNthAllocation(1);  // the turn events' array
  pass.runJobs(0, nullptr);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(pass.isAborted(), 1);
  EXPECT_NE(soltest::readFile(log).find("[ERROR] TakingTurns could not make its turn events\n"), std::string::npos);
  pass.runJobs(0, nullptr);  // the next pass gets its events
  EXPECT_EQ(pass.isAborted(), 0);
  EXPECT_EQ(pass.ran, 2);
}

TEST(SolParallel, AFailedJobIsNeverUsedAndThePassReportsIt) {
  Recording r;
  lumostub::failNthAllocation(1);  // the job's own block
  r.initThreads(1);
  lumostub::resetAllocationHooks();
  EXPECT_EQ(r.jobs, nullptr);
  EXPECT_EQ(r.threadCount, 0);
  r.runJobs(0, nullptr);
  EXPECT_TRUE(r.threads.empty());
  EXPECT_EQ(r.isAborted(), 1);
}

namespace {
std::vector<std::pair<HANDLE, uint64_t>> g_pinned;
BOOL recordPin(HANDLE h, const GROUP_AFFINITY* a, GROUP_AFFINITY*) {
  g_pinned.push_back({h, a->Mask});
  return TRUE;
}

// Nodes of two processors each: A 0x3, B 0xC, C 0x30, and an empty node between B and C.
LumoUtils::ProcessorTopology threeNodes() {
  LumoUtils::ProcessorTopology t{};
  t.setThreadGroupAffinity = recordPin;
  growableArrayResize(t.nodes, 4, true);
  uint64_t masks[4] = {0x3, 0xC, 0x0, 0x30};
  int cum[4] = {2, 4, 4, 6};
  for (int i = 0; i < 4; ++i) t.nodes.items[i] = {0, masks[i], cum[i]};
  t.nodeCount = 4;
  t.nonEmptyNodes = 3;
  t.totalProcessors = 6;
  return t;
}

std::vector<uint64_t> pinnedMasks(const LumoUtils::ProcessorTopology& t,
                                  const SOLUtils::SolArray<uint8_t>* selection, int threads) {
  g_pinned.clear();
  std::vector<HANDLE> hs;
  for (int i = 0; i < threads; ++i) hs.push_back(reinterpret_cast<HANDLE>(static_cast<intptr_t>(16 * (i + 1))));
  SOLUtils::assignThreadAffinity(threads, hs.data(), &t, selection);
  std::vector<uint64_t> out;
  for (size_t i = 0; i < g_pinned.size(); ++i) {
    EXPECT_EQ(g_pinned[i].first, hs[i]);
    out.push_back(g_pinned[i].second);
  }
  return out;
}
}  // namespace

TEST(SolParallel, AssignThreadAffinityDealsThreadsOverTheSelectedNodes) {
  LumoUtils::ProcessorTopology t = threeNodes();
  SOLUtils::SolArray<uint8_t> sel;
  uint8_t zero = 0;
  sel.setSize(4, &zero);
  // None selected: every node with processors counts.
  EXPECT_EQ(pinnedMasks(t, &sel, 7), (std::vector<uint64_t>{0x3, 0x3, 0xC, 0xC, 0x30, 0x30, 0x3}));
  sel[0] = 1;
  sel[3] = 1;  // A and C: the processors of B are passed over
  EXPECT_EQ(pinnedMasks(t, &sel, 5), (std::vector<uint64_t>{0x3, 0x3, 0x30, 0x30, 0x3}));
  sel[0] = 0;  // C alone
  EXPECT_EQ(pinnedMasks(t, &sel, 3), (std::vector<uint64_t>{0x30, 0x30, 0x30}));
  EXPECT_TRUE(pinnedMasks(t, nullptr, 3).empty());
  t.nonEmptyNodes = 1;
  EXPECT_TRUE(pinnedMasks(t, &sel, 3).empty());
  freeBuffer(t.nodes);
}
