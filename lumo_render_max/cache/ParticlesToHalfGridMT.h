// Binning of the liquid particles into half cells: the jobs find each particle's half cell,
// then one ascending scan links the chains (O(n), the same order for any thread count).
#pragma once
#include <cstdint>

#include "SolParallel.h"
#include "cache/BasePrtHolder.h"
#include "cache/VoxelFLIP.h"

namespace ParticlesToGrid {

// Thread contract: one thread sets the fields and runs the pass; each job writes the cellOf
// entries of its own particle range only.
class ParticlesToHalfGridMT : public SOLUtils::SolParallel {
 public:
  const char* getName() override { return "ParticlesToHalfGridMT"; }
  void doParallelJob(SOLUtils::Job* job) override;

  // The half cell of a position (floor(position / 2) per axis), or -1 when it is not finite
  // or lies outside the half grid.
  static int64_t halfCellOf(const float* position, const HalfGrid& grid);

  // Runs the jobs over `particles` positions and links the chains. False when the pass
  // could not run (no jobs) or was aborted; the chains are then incomplete.
  bool bin(int64_t particles, int threads);

  const BasePrtHolder* holder = nullptr;
  VoxelFLIP* voxels = nullptr;   // halfCells records, first -1 and count 0 on entry
  HalfGrid grid;
  int32_t* next = nullptr;       // one per particle, -1 on entry
  int64_t* cellOf = nullptr;     // scratch, one per particle

 private:
  void link(int64_t particles);
};

}  // namespace ParticlesToGrid
