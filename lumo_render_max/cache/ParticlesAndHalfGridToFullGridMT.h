// The liquid fraction of every full cell from the binned particles: whole half cells inside
// or outside the liquid, one particle by its distance, several by an iterative plane fit.
// Split from the binning because it reads the chains of 27 half cells per cell.
#pragma once
#include <cstdint>

#include "SolArray.h"
#include "SolParallel.h"
#include "cache/BasePrtHolder.h"
#include "cache/VoxelFLIP.h"
#include "volume/GridHandle.h"

namespace ParticlesToGrid {

// Thread contract: one thread sets the fields and runs the pass; each job writes the 8 full
// cells of the half cells in its own range only.
class ParticlesAndHalfGridToFullGridMT : public SOLUtils::SolParallel {
 public:
  const char* getName() override { return "ParticlesAndHalfGridToFullGridMT"; }
  void doParallelJob(SOLUtils::Job* job) override;

  // Relative positions of the particles near one sub-cell, kept for the fit's iterations.
  typedef SOLUtils::SolArray<float, int64_t> Scratch;

  // The value of sub-cell k (x bit k & 1, y bit (k >> 1) & 1, z bit (k >> 2) & 1) of half
  // cell h, from the particles of the 27 half cells around it, border cells repeated outward.
  // Without scratch (or when it cannot grow) the fit walks the chains again per iteration.
  float subCellValue(const int32_t h[3], int k, Scratch* scratch = nullptr) const;

  // Runs the pass over every half cell; false when it could not run or was aborted.
  bool fill(int threads);

  const BasePrtHolder* holder = nullptr;
  const VoxelFLIP* voxels = nullptr;
  HalfGrid grid;
  FloatGridHandle* destination = nullptr;  // channel 1, full resolution
  const int32_t* next = nullptr;

 private:
  void halfCellValues(const int32_t h[3], float out[8], Scratch* scratch) const;
};

}  // namespace ParticlesToGrid
