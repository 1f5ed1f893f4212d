// Allocation failures on request for the C-heap users of the previous build that must report
// them (the block sequence, the thread manager's records), so that tests can reach those paths.
// Thread contract: any thread; the count is atomic.
#pragma once

namespace SOLUtils {

// Fails the n-th checked allocation from now on (1: the next one); 0 turns it off.
void failNthHeapAllocation(int n);
// Counts one checked allocation: true when it is the one to fail.
bool heapAllocationFails();

}  // namespace SOLUtils
