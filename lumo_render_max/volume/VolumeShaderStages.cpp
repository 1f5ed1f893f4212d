// Base bodies of the sampling, shading and marching slots and of the light cache factory,
// kept here until each gets its own file: an empty sample, black, nothing found.
#include <cstring>

#include "ISolGridLightCache.h"
#include "VolumeShader.h"

namespace {
LumoUtils::Color& black(LumoUtils::Color& out) {
  out = LumoUtils::Color(0.0f);
  return out;
}
}  // namespace

void VolumeShader::sample(const LumoUtils::Vector&, VolumeSample& out, int,
                          DisplacementSample* displacement, float, int) {
  std::memset(&out, 0, sizeof out);
  if (displacement) std::memset(displacement, 0, sizeof *displacement);
}

LumoUtils::Color& VolumeShader::getSelfIllumination(LumoUtils::Color& out,
                                                    const LumoUtils::Vector&) {
  return black(out);
}

LumoUtils::Color& VolumeShader::getEmission(LumoUtils::Color& out, const VolumeSample&, float) {
  return black(out);
}

LumoUtils::Color& VolumeShader::getDiffuseColor(LumoUtils::Color& out, const VolumeSample&) {
  return black(out);
}

LumoUtils::Color& VolumeShader::getOpacity(LumoUtils::Color& out, const VolumeSample&, float) {
  return black(out);
}

bool VolumeShader::getFireOpacity(const VolumeSample&, float, LumoUtils::Color&) { return false; }

VolumeShader::ISolGridLightCache* VolumeShader::createLightCache() { return nullptr; }

int VolumeShader::marchRay(RayMarchContext& ctx, Illuminator&, float, bool, LumoUtils::Color*) {
  ctx.flags |= RayMarchContext::kDone;
  return 0;
}

void VolumeShader::shadePoint(RayMarchContext&, Illuminator&, float, bool) {}

int VolumeShader::marchRayStochastic(RayMarchContext&, Illuminator&, float, bool) { return 0; }
