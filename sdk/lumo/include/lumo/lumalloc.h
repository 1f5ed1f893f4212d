// The renderer allocator of lumo2021, and the test hooks of this stand-in.
// Thread contract: every function may be called from any thread at once.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
void* lumalloc(size_t size);
void* lucalloc(size_t count, size_t size);  // zero-filled; null with errno ENOMEM on failure
void* lurealloc(void* p, size_t size);
void lufree(void* p);
}

namespace lumostub {
// Fail the n-th allocating call from now on (1 = the next one); 0 turns it off.
void failNthAllocation(int64_t n);
// Fail every request of at least this many bytes; 0 turns it off.
void failAllocationsFrom(size_t bytes);
// Requests above this cap always fail (default 64 GiB), so that huge sizes never reach the heap.
void setAllocationCap(size_t bytes);
// Fail every request that would bring the bytes of live blocks above this budget; 0 turns it
// off.
void setLiveBytesCap(size_t bytes);
// Leave errno at this value after a successful lucalloc (0: untouched), as a heap may.
void setErrnoOnSuccess(int value);
// Blocks handed out and not yet freed through lufree.
int64_t liveBlocks();
// Allocating calls (lumalloc, lucalloc, lurealloc) since the process started, refused ones too.
int64_t allocationRequests();
// Clears every hook (not the live count).
void resetAllocationHooks();
}  // namespace lumostub
