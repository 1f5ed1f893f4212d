// The processor topology a thread manager reads at its first run: the kernel32 functions bound
// at construction and the NUMA-node table that threads are placed by.
// Thread contract: filled under the manager's lock; read-only afterwards.
#pragma once
#include <windows.h>
#include <cstdint>
#include "GrowableTable.h"

namespace LumoUtils {

struct NumaNodeInfo {
  uint16_t group;
  uint64_t mask;
  int cumulative;  // processors of this node and of every node before it
};

// NUMA and processor-group data, and the kernel32 functions bound at construction.
struct ProcessorTopology {
  BOOL (*getNumaHighestNodeNumber)(ULONG* highest);
  BOOL (*getNumaNodeProcessorMask)(UCHAR node, ULONGLONG* mask);
  BOOL (*getLogicalProcessorInformationEx)(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                           PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer,
                                           DWORD* length);
  BOOL (*setThreadGroupAffinity)(HANDLE thread, const GROUP_AFFINITY* affinity,
                                 GROUP_AFFINITY* previous);
  GrowableTable<NumaNodeInfo> nodes;
  int nonEmptyNodes;
  int totalProcessors;
  int nodeCount;  // -1: not discovered yet
};

}  // namespace LumoUtils
