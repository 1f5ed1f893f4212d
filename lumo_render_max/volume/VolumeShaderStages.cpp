// Base bodies of the self-illumination, shading and marching slots and of the light cache
// factory, kept here until each gets its own file: black, nothing found.
#include "ISolGridLightCache.h"
#include "VolumeShader.h"

namespace {
LumoUtils::Color& black(LumoUtils::Color& out) {
  out = LumoUtils::Color(0.0f);
  return out;
}
}  // namespace

LumoUtils::Color& VolumeShader::getSelfIllumination(LumoUtils::Color& out,
                                                    const LumoUtils::Vector&) {
  return black(out);
}

VolumeShader::ISolGridLightCache* VolumeShader::createLightCache() { return nullptr; }

int VolumeShader::marchRay(RayMarchContext& ctx, Illuminator&, float, bool, LumoUtils::Color*) {
  ctx.flags |= RayMarchContext::kDone;
  return 0;
}

void VolumeShader::shadePoint(RayMarchContext&, Illuminator&, float, bool) {}

int VolumeShader::marchRayStochastic(RayMarchContext&, Illuminator&, float, bool) { return 0; }
