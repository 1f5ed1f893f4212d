// The bounds pass over the positions of one cached particle system: one contiguous particle
// range per job, each job with its own box and count of bad particles, merged afterwards.
// Kept apart from the system because only the cache reader runs it.
// Thread contract: one thread drives the pass; each job writes only its own box and count.
#pragma once
#include <cstdint>
#include "SolArray.h"
#include "SolParallel.h"

class SolvaneFramePartSys;

class MTComputeParticlesBbox : public SOLUtils::SolParallel {
 public:
  // min x, y, z, then max x, y, z; the empty box is min +1e20, max -1e20.
  struct Box {
    float v[6];
  };

  explicit MTComputeParticlesBbox(SolvaneFramePartSys* system) : system(system) {}

  const char* getName() override { return "MTComputeParticlesBbox"; }
  void doParallelJob(SOLUtils::Job* job) override;
  // Runs the pass over every particle; false when the system has no positions or the jobs or
  // their boxes could not be made (boxes and badCounts are then empty).
  bool run();
  // The union of the job boxes and the sum of their bad counts.
  Box mergedBox() const;
  int64_t badCount() const;

  // (y + x) + z in single precision not finite, or of magnitude 100000 or more.
  static bool isBad(const float* p);

  SolvaneFramePartSys* system;
  SOLUtils::SolArray<Box> boxes;        // entry j belongs to the job with index j
  SOLUtils::SolArray<int32_t> badCounts;
};
