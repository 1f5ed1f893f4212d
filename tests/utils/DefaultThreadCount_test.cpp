// Reading LUMO_NUM_THREADS, LUMO_USE_THREAD_AFFINITY and LUMO_USE_CPU_GROUPS, and the default
// thread count on fake machines.
#include <gtest/gtest.h>
#include <string>
#include "DefaultThreadCount.h"
#include "FakeTopology.h"

// Checks two steps: parseThreadEnvironment turns three texts into a count and two switches, and
// computeDefaultThreadCount turns those into a thread count. A positive given count wins;
// otherwise the processors in the NUMA node masks are summed, with the plain processor count as
// the fallback. A FakeMachine is filled in before its FakeTopologyScope is built, and it is
// changed only between scopes.
TEST(DefaultThreadCount, NumThreadsReadsAsAtoiWithACeiling) {
  // Digits are read up to the first other character, so "0x10" stops at the x and gives 0. The
  // ceiling itself is allowed: 1024 passes unmarked, while 1025 becomes 1024 with clamped set.
  // Negative numbers become 0 without being marked.
  struct Case {
    const char* text;
    int count;
    bool clamped;
  } cases[] = {
      {nullptr, 0, false},      {"12", 12, false},          {"0", 0, false},
      {"-3", 0, false},         {"eight", 0, false},        {"0x10", 0, false},
      {" 7 threads", 7, false}, {"1024", 1024, false},      {"1025", 1024, true},
      {"99999999999999999999999", 1024, true},              {"-99999999999999999999", 0, false},
  };
  for (const Case& c : cases) {
    ThreadEnvironment env = parseThreadEnvironment(c.text, nullptr, nullptr);
    EXPECT_EQ(env.numThreads, c.count) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(env.clamped, c.clamped) << (c.text ? c.text : "(unset)");
  }
}

TEST(DefaultThreadCount, AffinityOffOnlyForTextThatAtolReadsAsZero) {
  // "5x" reads as 5 and leaves affinity on; "0x1" stops at the x, reads as 0 and turns it off.
  // Unset and empty differ: null keeps it on.
  struct Case {
    const char* text;
    bool on;
  } cases[] = {{nullptr, true}, {"1", true}, {"-1", true}, {"5x", true},
               {"0", false},    {"no", false}, {"0x1", false}, {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(parseThreadEnvironment(nullptr, c.text, nullptr).useAffinity, c.on)
        << (c.text ? c.text : "(unset)");
}

TEST(DefaultThreadCount, CpuGroupsOffOnlyForANumberThatPercentIReadsAsZero) {
  // %i takes the base from the prefix, so "0x0" is zero, "010" is 8 and "0x10" is 16. "word"
  // converts nothing, which leaves groups on.
  struct Case {
    const char* text;
    bool on;
  } cases[] = {{nullptr, true}, {"0", false}, {"0x0", false}, {" -0", false},
               {"word", true},  {"1", true},  {"010", true},  {"0x10", true}};
  for (const Case& c : cases)
    EXPECT_EQ(parseThreadEnvironment(nullptr, nullptr, c.text).useCpuGroups, c.on)
        << (c.text ? c.text : "(unset)");
}

TEST(DefaultThreadCount, GivenCountWinsOnAnyMachine) {
  soltest::FakeMachine m;
  // The mask holds 8 processors, so a result of 12 can only come from the given text.
  m.nodes = {{0xFF, 0, 0}};
  soltest::FakeTopologyScope scope(m);
  EXPECT_EQ(computeDefaultThreadCount(parseThreadEnvironment("12", nullptr, nullptr)), 12);
}

TEST(DefaultThreadCount, SumsTheNodeMasksWalkingEachRecordBySize) {
  soltest::FakeMachine m;
  // Records of three sizes, an empty node and a node in group 1.
  m.nodes = {{0x0F, 0, 0}, {0x0, 0, 96}, {0x30, 0, 128}, {0x7, 1, 0}};
  soltest::FakeTopologyScope scope(m);
  ThreadEnvironment env = parseThreadEnvironment(nullptr, nullptr, nullptr);
  // Set bits per mask: 0x0F has 4, 0x0 none, 0x30 has 2 and 0x7 has 3, so 9 in all.
  EXPECT_EQ(computeDefaultThreadCount(env), 4 + 0 + 2 + 3);
}

TEST(DefaultThreadCount, ARecordCutByTheBufferEndIsNotRead) {
  soltest::FakeMachine m;
  m.nodes = {{0x3, 0, 0}, {0xF0, 0, 0}};
  // The second record ends 4 bytes short, so its four processors are left out and only the two of
  // 0x3 count.
  m.truncateBufferBy = 4;
  soltest::FakeTopologyScope scope(m);
  EXPECT_EQ(computeDefaultThreadCount(parseThreadEnvironment(nullptr, nullptr, nullptr)), 2);
}

TEST(DefaultThreadCount, FallsBackToTheProcessorCount) {
  soltest::FakeMachine m;
  m.nodes = {{0xFF, 0, 0}};
  // Differs from the 8 bits in the mask, so each result shows which source was used.
  m.processorCount = 6;
  {
    soltest::FakeTopologyScope scope(m);
    // Affinity off: the NUMA records are not asked.
    EXPECT_EQ(computeDefaultThreadCount(parseThreadEnvironment("-3", "0", nullptr)), 6);
  }
  m.failLogicalInfo = true;
  {
    soltest::FakeTopologyScope scope(m);
    EXPECT_EQ(computeDefaultThreadCount(parseThreadEnvironment(nullptr, nullptr, nullptr)), 6);
  }
  m.failLogicalInfo = false;
  // The query succeeds but the masks sum to 0, which must not be returned as a thread count.
  m.nodes = {{0x0, 0, 0}};  // only empty masks
  {
    soltest::FakeTopologyScope scope(m);
    EXPECT_EQ(computeDefaultThreadCount(parseThreadEnvironment(nullptr, nullptr, nullptr)), 6);
  }
}
