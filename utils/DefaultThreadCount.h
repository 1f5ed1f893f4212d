// The default thread count of the process and the reading of the three environment variables
// that steer thread use. The reading is a pure function so that every text can be tested.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A count above this is taken as this (and logged): far above real machines, low enough that
// a mistyped value cannot ask for millions of threads.
constexpr int kMaxThreadCount = 1024;

struct ThreadEnvironment {
  int numThreads;      // LUMO_NUM_THREADS as atoi reads it, clamped to [.., kMaxThreadCount]
  bool clamped;        // numThreads was cut to kMaxThreadCount
  bool useAffinity;    // LUMO_USE_THREAD_AFFINITY unset, or not read by atol as 0
  bool useCpuGroups;   // LUMO_USE_CPU_GROUPS unset, not a %i number, or a number other than 0
};

// Null stands for an unset variable.
ThreadEnvironment parseThreadEnvironment(const char* numThreads, const char* useAffinity,
                                         const char* useCpuGroups);

// The process's environment, read now.
ThreadEnvironment readThreadEnvironment();

// Walks a GetLogicalProcessorInformationEx buffer by each record's own size, stopping at the
// buffer's end or at a record too short to hold its group mask; calls f(group, mask) for every
// NUMA-node record. Returns the number of NUMA-node records.
template <class F>
int walkNumaRecords(const void* buffer, DWORD length, F f) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  const size_t need = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode) +
                      offsetof(NUMA_NODE_RELATIONSHIP, GroupMask) + sizeof(GROUP_AFFINITY);
  int nodes = 0;
  size_t at = 0;
  while (at + offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, NumaNode) <= length) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX rec;
    size_t avail = length - at < sizeof rec ? length - at : sizeof rec;
    std::memcpy(&rec, p + at, avail);
    if (rec.Size < need || rec.Size > length - at) break;
    if (rec.Relationship == RelationNumaNode) {
      f(rec.NumaNode.GroupMask.Group, uint64_t(rec.NumaNode.GroupMask.Mask));
      ++nodes;
    }
    at += rec.Size;
  }
  return nodes;
}

// The count for a given environment: numThreads when above 0; else, with affinity, the set
// bits of every NUMA node's group mask (GetLogicalProcessorInformationEx bound from kernel32);
// else, or when that gives nothing, GetSystemInfo's processor count.
int computeDefaultThreadCount(const ThreadEnvironment& env);

// computeDefaultThreadCount of the process's environment, computed once (a clamped
// LUMO_NUM_THREADS is logged then).
int getDefaultThreadCount();
