// Topology answers through a replaceable provider. The machine's provider reads the process's
// CPU set and reports it as NUMA node 0 in processor group 0 (the first 64 processors).
#include "win/topology.h"
#include <sched.h>
#include <unistd.h>
#include <cstring>
#include <mutex>

namespace {
// Sets bit i for each usable CPU i, so CPUs 0, 2 and 3 give 1 + 4 + 8 = 13. A failed query or an
// empty result becomes 1, so the mask is never zero.
DWORD_PTR machineMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  DWORD_PTR mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= DWORD_PTR(1) << i;
  return mask ? mask : 1;
}

// The count comes from the online processors and not from machineMask, so the two need not agree.
DWORD machineCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? DWORD(n) : 1;
}

BOOL machineHighestNode(ULONG* highest) {
  if (!highest) return FALSE;
  *highest = 0;
  return TRUE;
}

BOOL machineNodeMask(UCHAR node, ULONGLONG* mask) {
  if (!mask) return FALSE;
  if (node != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *mask = machineMask();
  return TRUE;
}

// Works in two calls: the first, with a null or short buffer, fails and puts the needed size in
// length; the second fills the one NUMA record and sets length to the bytes written.
BOOL machineLogicalInfo(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                        PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, DWORD* length) {
  if (!length || (relation != RelationNumaNode && relation != RelationAll)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD need = DWORD(sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX));
  if (!buffer || *length < need) {
    *length = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, 0, need);
  buffer->Relationship = RelationNumaNode;
  buffer->Size = need;
  buffer->NumaNode.NodeNumber = 0;
  buffer->NumaNode.GroupCount = 1;
  buffer->NumaNode.GroupMask.Mask = machineMask();
  buffer->NumaNode.GroupMask.Group = 0;
  *length = need;
  return TRUE;
}

std::once_flag g_once;
winstub::TopologyProvider g_provider;

winstub::TopologyProvider& provider() {
  // The machine's answers are filled in on first use, once even when several threads arrive
  // together.
  std::call_once(g_once, [] { g_provider = winstub::machineTopology(); });
  return g_provider;
}
}  // namespace

namespace winstub {
TopologyProvider machineTopology() {
  TopologyProvider p;
  p.getNumaHighestNodeNumber = machineHighestNode;
  p.getNumaNodeProcessorMask = machineNodeMask;
  p.getLogicalProcessorInformationEx = machineLogicalInfo;
  p.setThreadGroupAffinity = ::SetThreadGroupAffinity;
  // The count and the mask are read here and then kept, so a later change of affinity shows only
  // after a new provider is installed.
  p.processorCount = machineCount();
  p.processAffinityMask = machineMask();
  return p;
}

// Null brings back the machine's answers. Going through provider() uses up the one-time setup
// before the assignment, so a later first query cannot overwrite the installed provider.
void setTopologyProvider(const TopologyProvider* p) {
  provider() = p ? *p : machineTopology();
}

const TopologyProvider& currentTopology() { return provider(); }
}  // namespace winstub

void GetSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = 4096;
  info->dwAllocationGranularity = 65536;
  info->dwActiveProcessorMask = winstub::currentTopology().processAffinityMask;
  info->dwNumberOfProcessors = winstub::currentTopology().processorCount;
}

// The handle is ignored and both masks get the same value. A provider with a zero mask makes the
// call fail, which lets that failure be simulated.
BOOL GetProcessAffinityMask(HANDLE, DWORD_PTR* processMask, DWORD_PTR* systemMask) {
  DWORD_PTR m = winstub::currentTopology().processAffinityMask;
  if (!processMask || !systemMask || m == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *processMask = m;
  *systemMask = m;
  return TRUE;
}

BOOL GetNumaHighestNodeNumber(ULONG* highest) {
  // A provider may leave a function null; the query then returns FALSE and sets no error here.
  auto f = winstub::currentTopology().getNumaHighestNodeNumber;
  return f ? f(highest) : FALSE;
}

BOOL GetNumaNodeProcessorMask(UCHAR node, ULONGLONG* mask) {
  auto f = winstub::currentTopology().getNumaNodeProcessorMask;
  return f ? f(node, mask) : FALSE;
}

BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                      PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                      DWORD* length) {
  auto f = winstub::currentTopology().getLogicalProcessorInformationEx;
  return f ? f(relation, buffer, length) : FALSE;
}
