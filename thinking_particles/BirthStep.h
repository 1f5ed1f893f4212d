// The pieces of the Birth operator's step that stand on their own: the curve lookup table of
// one grid channel, its index, and the growth seam of the candidate array.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <cstdint>

namespace birth {

constexpr int kTableSize = 1024;

// The table entry for a sampled value v over the curve's x range [min, max]:
// floor((v - min) x 1024 / (max - min) + 0.5) clamped to 0..1023, in double. 0 for an empty or
// non-finite range and for a NaN value.
int lookupIndex(float v, float min, float max);

// Test seam: when set, asked before the candidate array grows; false makes the growth fail as
// if memory had run out.
extern bool (*candidateGrowthHook)();

}  // namespace birth
