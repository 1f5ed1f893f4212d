// The renderer allocator's per-thread memory accounting: a thread brackets its use of the
// allocator (initialize, terminate) and points the accounting at a tracking record with a tag.
// The stand-in keeps the calling thread's record and tag and logs every call, so tests can
// check that the calls pair up per thread.
// Thread contract: each call acts on the calling thread; the log is shared and locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
// Fills 16 bytes: the calling thread's current allocation tag.
void luallocGetTag(void* tag);
void luallocInitializeForCurrentThread();
void luallocTerminateForCurrentThread();
// data null (and tag null) detaches the calling thread's accounting.
void luallocSetMemoryDataForCurrentThread(void* data, const void* tag);
void* luallocGetMemoryDataForCurrentThread();
int luallocGetDefaultAllocationsEnable();
void luallocSetDefaultAllocations(int value);
}

namespace lumostub {
enum class AllocThreadCall { Initialize, Terminate, SetData, ClearData };

struct AllocThreadEvent {
  uint64_t thread;  // a per-thread number (see allocThreadNumber)
  AllocThreadCall call;
  const void* data;
};

// A number for the calling thread, unique for the process's life.
uint64_t allocThreadNumber();
// Every call since the last clear, in order.
std::vector<AllocThreadEvent> allocThreadEvents();
void clearAllocThreadEvents();
// Calls that broke the pairing rules (data set without initialize, terminate while data is
// attached, a second initialize without terminate) since the last clear.
int allocThreadMisuses();
// The tag that luallocGetTag answers on the calling thread (first 8 bytes; the rest is 0).
void setCurrentAllocationTag(uint64_t tag);
}  // namespace lumostub
