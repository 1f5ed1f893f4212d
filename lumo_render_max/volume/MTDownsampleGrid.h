// The downsampling job of the self-illumination and additional-light passes: every fine cell's
// emitted colour (parameter 0) or log transmittance (parameter 2) splatted trilinearly into a
// coarse grid, scaled so that a coarse cell holds about the mean of the fine cells it covers.
// Thread contract: jobs own z slabs of the fine grid; their splats into the shared coarse grid
// are atomic, and those into the slices shared with the job below wait for its last turn; the
// shader is only read.
#pragma once
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Transform.h>

#include "SolParallel.h"

class VolumeShader;

namespace LumoUtils {
class ProgressCallback;
}

class MTDownsampleGrid : public SOLUtils::SolParallel {
 public:
  enum { kEmission = 0, kLogTransmittance = 2 };

  explicit MTDownsampleGrid(LumoUtils::ThreadManager* manager = nullptr)
      : SOLUtils::SolParallel(manager) {}

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "MTDownsampleGrid"; }

  // min(threads, max(1, floor(reducedSize z / 3))), threads -1 the default count.
  int jobCountFor(int threads);

  VolumeShader* shader = nullptr;
  LumoUtils::Color* colorOut = nullptr;
  float* floatOut = nullptr;
  int32_t gridSize[3] = {0, 0, 0};
  LumoUtils::Transform cellToCutter{};  // cell index to the cutter's space
  int32_t reducedSize[3] = {0, 0, 0};
  float positionScale = 1;  // coarse cells per fine cell
  float valueScale = 1;
  float threshold = 0;      // least summed colour splatted (parameter 0)
  float multiplier = 1;     // on the colour (parameter 0)
};

// One downsampling pass with positionScale 1 / factor and valueScale 1 / cellReduction. False
// when the callback reports a cancel after the pass, or when the pass could not run; true
// otherwise (a factor or cell reduction that is not finite and positive splats nothing).
bool downsampleGridMT(VolumeShader* shader, int parameter, void* out,
                      const LumoUtils::Transform& cellToCutter, const int32_t reducedSize[3],
                      const int32_t gridSize[3], float factor, float cellReduction, float threshold,
                      float multiplier, int threads, LumoUtils::ProgressCallback* progress);
