// What tells the two builds of the render side apart, as probes over the linked variant's
// static libraries. Each variant's test executable checks its own column.
#pragma once
#include <lumo/lumalloc.h>
#include "RecordingSimulator.h"
#include "SolAlloc.h"
#include "max/LegacyRenderFlags.h"

namespace soltest {

struct VariantFact {
  const char* what;
  bool current;
  bool previous;
  bool (*probe)();
};

inline const VariantFact kVariantFacts[] = {
    {"utility blocks come from the renderer allocator", true, false,
     [] {
       const int64_t before = lumostub::liveBlocks();
       void* p = SOLUtils::alignedAlloc(64);
       const bool counted = lumostub::liveBlocks() == before + 1;
       SOLUtils::alignedFree(p);
       return counted;
     }},
    {"older render-mode settings follow rendMode", false, true,
     [] {
       RecordingSimulator sim;
       sim.ints["rendMode"] = 5;
       applyLegacyRenderFlags(&sim);
       return !sim.writes.empty();
     }},
};

}  // namespace soltest
