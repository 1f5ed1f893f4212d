// The distant light through the medium: the light's direction taken into grid space, and the
// shadow ray marched as a transmittance ray (no shading) until the segment ends.
#include "DistantLightIlluminator.h"

#include <algorithm>

#include "GridRayClip.h"
#include "volume/RayMarchContext.h"

namespace host {

DistantLightIlluminator::DistantLightIlluminator(const DistantLight& light, VolumeShader& forShader)
    : lightColour(light.colour), lit(&forShader) {
  LumoUtils::Transform w2g;
  forShader.getWorldToGrid(0.0f, w2g);
  const LumoUtils::Vector& d = light.towardLight;
  const LumoUtils::Vector* c = w2g.m.f;
  towardLightGrid = LumoUtils::Vector(c[0].x * d.x + c[1].x * d.y + c[2].x * d.z,
                                      c[0].y * d.x + c[1].y * d.y + c[2].y * d.z,
                                      c[0].z * d.x + c[1].z * d.y + c[2].z * d.z);
  shader = &forShader;
}

LumoUtils::Color DistantLightIlluminator::transmittance(const LumoUtils::Vector& p, const LumoUtils::Vector& d) {
  LumoUtils::Color T(1.0f);
  GridRay ray;
  ray.setRay(p, d);
  ray.t = 0.0f;
  ray.tEnd = 3.0e38f;
  ray.step = 0.0f;
  if (!clipGridRay(lit->gridBox, ray)) return T;
  RayMarchContext ctx;
  ctx.init(ray, lit, true);
  ctx.flags = 0;
  // A copy, so the shadow march's random draws stay out of this illuminator.
  DistantLightIlluminator shadow(*this);
  const float stop = lit->renderParams.stoptransp;
  bool start = true;
  while (std::max(T.r, std::max(T.g, T.b)) >= stop && lit->marchRay(ctx, shadow, 0.0f, start, nullptr)) {
    start = false;
    T = LumoUtils::Color(T.r * (1.0f - ctx.opacity.r), T.g * (1.0f - ctx.opacity.g),
                         T.b * (1.0f - ctx.opacity.b));
  }
  return T;
}

LumoUtils::Color& DistantLightIlluminator::illuminate(LumoUtils::Color& out, const LumoUtils::Vector& p,
                                                      const LumoUtils::Color& colour,
                                                      VolumeShader::LightSampleArray*, LumoUtils::LightingResult*) {
  const LumoUtils::Color T = transmittance(p, towardLightGrid);
  out = LumoUtils::Color(colour.r * lightColour.r * T.r, colour.g * lightColour.g * T.g,
                         colour.b * lightColour.b * T.b);
  return out;
}

}  // namespace host
