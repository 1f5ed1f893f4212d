// Count multiplication under injected allocation failures: every allocation fails in turn; a
// failure in the tree build, the adds or the gather sets the out-of-memory flag, logs its line
// and leaves the positions freed with 0 returned.
#include <gtest/gtest.h>
#include <lumo/lumalloc.h>

#include <set>
#include <string>

#include "Log.h"
#include "MultiplyHarness.h"
#include "TempDir.h"

TEST(ParticleMultiplyCountAlloc, EachFailureIsLoggedAndFreesThePositions) {
  const mtest::Gathered g = mtest::jittered(300, 21);
  const std::string log = soltest::makeTempDir("multalloc") + "/mult.log";
  setLogFilePath(log.c_str(), 1);
  int clean = 0;
  int64_t requests = 0;
  {
    mtest::MultShader s;
    s.fill(g);
    const int64_t before = lumostub::allocationRequests();
    clean = s.multiply(2.5f);
    requests = lumostub::allocationRequests() - before;
    ASSERT_GT(clean, 300);
  }
  const char* lines[] = {"[ERROR] ParticleShaderCommon::multiplyCount out of memory\n",
                         "ParticleShaderCommon::multCountMT out of memory during add\n",
                         "ParticleShaderCommon::multCountMT out of memory during gather\n",
                         // the job set's own failure, before any job runs
                         "[ERROR] SolParallel could not make its turn events"};
  std::set<int> seen;
  for (int64_t nth = 1; nth <= requests; ++nth) {
    mtest::MultShader s;
    s.fill(g);
    setLogFilePath(nullptr, 1);
    lumostub::failNthAllocation(nth);
    const int got = s.multiply(2.5f);
    lumostub::resetAllocationHooks();
    if (s.outOfMemory.load() == 0) {
      ASSERT_EQ(got, clean) << nth;
      continue;
    }
    ASSERT_EQ(got, 0) << nth;
    ASSERT_EQ(s.multPositions.count, 0) << nth;
    ASSERT_EQ(s.multPositions.items, nullptr) << nth;
    const std::string text = soltest::readFile(log);
    int which = -1;
    for (int i = 0; i < 4; ++i)
      if (text.find(lines[i]) != std::string::npos) {
        ASSERT_EQ(which, -1) << nth << ": " << text;
        which = i;
      }
    ASSERT_NE(which, -1) << nth << ": " << text;
    seen.insert(which);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen.count(i), 1u) << lines[i];
}
