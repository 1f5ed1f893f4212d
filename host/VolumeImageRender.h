// VolumeImageRender: the host's first image of a volume shader: one camera ray per pixel marched
// through the shader core and composited over a background, the rows rendered on the threads of
// the registered thread manager.
// Thread contract: one thread drives a render; the jobs write disjoint rows of the image and
// only read the shader (whose light cache fills lock-free).
#pragma once
#include <cstdint>
#include <vector>

#include <lumo/Color.h>

#include "DistantLightIlluminator.h"
#include "SolParallel.h"
#include "VolumeCamera.h"

namespace host {

class VolumeImageRender : public SOLUtils::SolParallel {
 public:
  VolumeImageRender(VolumeShader& shader, const VolumeCamera& camera, const DistantLight& light,
                    const LumoUtils::Color& background);

  // Renders every pixel into rgba (width x height x 4 floats, rows from the top, alpha 1, the
  // background included) on threads jobs (-1 the manager's default). False when the jobs
  // cannot be made.
  bool render(int threads, std::vector<float>& rgba);
  // One pixel's colour, and the transmittance left behind the medium (when asked for).
  LumoUtils::Color renderPixel(int x, int y, LumoUtils::Color* transmittance = nullptr);

  // The seed of pixel (x, y)'s illuminator: the same on every run and thread count.
  static uint32_t pixelSeed(int x, int y);

  void doParallelJob(SOLUtils::Job* job) override;
  const char* getName() override { return "VolumeImageRender"; }

 private:
  VolumeShader& shader;
  const VolumeCamera& camera;
  DistantLight light;
  LumoUtils::Color background;
  float* target = nullptr;
};

}  // namespace host
