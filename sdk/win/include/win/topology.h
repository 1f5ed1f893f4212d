// Processor topology: NUMA nodes, processor groups and the processor count. The answers come
// from a provider that tests replace (or null out) to fake machines; the default provider
// describes this machine as one NUMA node holding the processors of the process mask.
#pragma once
#include "base.h"

typedef ULONG_PTR KAFFINITY;
typedef unsigned char UCHAR;

struct GROUP_AFFINITY {
  KAFFINITY Mask;
  WORD Group;
  WORD Reserved[3];
};

enum LOGICAL_PROCESSOR_RELATIONSHIP {
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
  RelationGroup = 4,
  RelationAll = 0xffff
};

struct NUMA_NODE_RELATIONSHIP {
  DWORD NodeNumber;
  BYTE Reserved[18];
  WORD GroupCount;
  union {
    GROUP_AFFINITY GroupMask;
    GROUP_AFFINITY GroupMasks[1];
  };
};

// Only the NUMA-node form of the record is described here; Size is the whole record's size.
struct SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX {
  LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
  DWORD Size;
  union {
    NUMA_NODE_RELATIONSHIP NumaNode;
  };
};
typedef SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX* PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX;

#define ERROR_INSUFFICIENT_BUFFER 122u

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

void GetSystemInfo(SYSTEM_INFO* info);
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* processMask, DWORD_PTR* systemMask);
// Not meant to be called directly by product code, which binds them by name from kernel32.dll
// (GetModuleHandleA, GetProcAddress); they forward to the provider.
BOOL GetNumaHighestNodeNumber(ULONG* highest);
BOOL GetNumaNodeProcessorMask(UCHAR node, ULONGLONG* mask);
BOOL GetLogicalProcessorInformationEx(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                      PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                      DWORD* length);
// Records the group affinity on the thread (see thread.h: nothing is applied to the OS).
BOOL SetThreadGroupAffinity(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous);
BOOL GetThreadGroupAffinity(HANDLE thread, GROUP_AFFINITY* affinity);

namespace winstub {
// What the kernel32 lookups and the topology calls answer. A null function pointer makes
// GetProcAddress report the function as missing.
struct TopologyProvider {
  BOOL (*getNumaHighestNodeNumber)(ULONG* highest);
  BOOL (*getNumaNodeProcessorMask)(UCHAR node, ULONGLONG* mask);
  BOOL (*getLogicalProcessorInformationEx)(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                           PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                           DWORD* length);
  BOOL (*setThreadGroupAffinity)(HANDLE thread, const GROUP_AFFINITY* affinity,
                                 GROUP_AFFINITY* previous);
  DWORD processorCount;           // GetSystemInfo
  DWORD_PTR processAffinityMask;  // GetProcessAffinityMask (0: the call fails)
};
// The provider describing this machine.
TopologyProvider machineTopology();
// Replaces the provider (copied); null restores machineTopology(). Not for use while threads
// of the code under test query the topology.
void setTopologyProvider(const TopologyProvider* provider);
const TopologyProvider& currentTopology();
}  // namespace winstub
