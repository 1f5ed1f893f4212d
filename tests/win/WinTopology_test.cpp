// The topology provider behind the kernel32 lookups: faked, nulled out, restored.
#include <gtest/gtest.h>
#include <windows.h>

namespace {
// Swaps the topology provider and checks that GetProcAddress and GetSystemInfo answer from it,
// then reads the machine's own topology. The fake is a copy of the machine's provider with one
// function replaced, one set to null and another processor count, and the null pointer at the end
// restores the default for later tests.
BOOL twoNodes(ULONG* h) {
  *h = 1;
  return TRUE;
}
}  // namespace

TEST(WinTopology, LookupsFollowTheProvider) {
  HMODULE k = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetModuleHandleA("user33.dll"), nullptr);
  EXPECT_NE(GetProcAddress(k, "GetLogicalProcessorInformationEx"), nullptr);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);

  winstub::TopologyProvider p = winstub::machineTopology();
  p.getNumaHighestNodeNumber = twoNodes;
  // A null entry makes the lookup fail as if the system lacked the function.
  p.setThreadGroupAffinity = nullptr;
  p.processorCount = 96;
  winstub::setTopologyProvider(&p);
  auto f = reinterpret_cast<BOOL (*)(ULONG*)>(reinterpret_cast<void (*)()>(GetProcAddress(k, "GetNumaHighestNodeNumber")));
  ASSERT_NE(f, nullptr);
  ULONG highest = 0;
  EXPECT_TRUE(f(&highest));
  EXPECT_EQ(highest, 1u);
  EXPECT_EQ(GetProcAddress(k, "SetThreadGroupAffinity"), nullptr);
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwNumberOfProcessors, 96u);
  winstub::setTopologyProvider(nullptr);
  EXPECT_NE(GetProcAddress(k, "SetThreadGroupAffinity"), nullptr);
}

TEST(WinTopology, MachineReportsOneNodeCoveringTheProcessMask) {
  DWORD len = 0;
  // The first call fails on purpose but stores the needed size in len, which the second call then
  // uses.
  EXPECT_FALSE(GetLogicalProcessorInformationEx(RelationNumaNode, nullptr, &len));
  ASSERT_GT(len, 0u);
  alignas(8) unsigned char buf[256];
  ASSERT_LE(len, sizeof buf);
  auto* r = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buf);
  ASSERT_TRUE(GetLogicalProcessorInformationEx(RelationNumaNode, r, &len));
  EXPECT_EQ(r->Size, len);
  DWORD_PTR proc = 0, sys = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys));
  EXPECT_EQ(r->NumaNode.GroupMask.Mask, proc);
}
