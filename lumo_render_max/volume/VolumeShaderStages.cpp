// Base bodies of the marching slots, kept here until each gets its own file:
// nothing found.
#include "VolumeShader.h"

int VolumeShader::marchRay(RayMarchContext& ctx, Illuminator&, float, bool, LumoUtils::Color*) {
  ctx.flags |= RayMarchContext::kDone;
  return 0;
}

int VolumeShader::marchRayStochastic(RayMarchContext&, Illuminator&, float, bool) { return 0; }
