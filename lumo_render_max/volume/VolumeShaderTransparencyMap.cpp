// The transparency skip map pass of the volume shader: its run conditions, the parallel build
// and the decision whether the map is worth keeping.
#include <lumo/ProgressCallback.h>

#include "volume/MTBuildTranspMap.h"
#include "volume/VolumeShader.h"

// Returns 0 when the pass did not run, 1 when the map is kept, 2 when it came out empty and was
// freed, and 3 when the user aborted.
int VolumeShader::buildTransparencyMap(int threads) {
  const int64_t n = int64_t(gridSize[0]) * gridSize[1] * gridSize[2];
  const uint32_t textured = VolumeFlag::kEmissionTexture | VolumeFlag::kEmissionOpacityTexture |
                            VolumeFlag::kDiffuseTexture | VolumeFlag::kOpacityTexture |
                            VolumeFlag::kSurfaceTexture;
  // A grid of 200 cubed, 8 million voxels, qualifies only without kNotGeometry.
  const int64_t minimum = (flags & VolumeFlag::kNotGeometry) ? 15000000 : 5000000;
  if (renderParams.optvolpass == 0 || n < minimum || n > 1000000000 ||
      (renderParams.sampler != 1 && renderParams.sampler != 2) || (flags & textured) ||
      (flags & (VolumeFlag::kIsosurface | VolumeFlag::kDisplaced)) || renderParams.moblur != 0)
    return 0;

  if (!TransparencyBitMap.init(n)) return 0;

  setProgressText("Optimizing Volumetrics");
  LumoUtils::ProgressCallback* cb = startProgress();
  {
    MTBuildTranspMap pass(this);
    pass.initThreads(threads);
    pass.splitRange(n);
    // The cast fits because n was limited to 1000000000 above.
    if (cb) cb->setTotal(int(n));
    pass.runJobs(0, cb);
  }
  endProgress();

  // Abort is tested before any(), since a partly built map may have bits set and must not be kept.
  if (cb && cb->getAbort() != 0) {
    TransparencyBitMap.free();
    return 3;
  }
  if (TransparencyBitMap.any()) return 1;
  TransparencyBitMap.free();
  return 2;
}
