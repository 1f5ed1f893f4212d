// The shading of a volume hit: the march state the intersection stored for the ray becomes the
// context's shade result (colour, first-sample light, light select, alpha), or in heat-haze mode
// the ray goes on bent by the volume; then the compensation for the renderer's gamma.
#include <algorithm>

#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "ColourLanes.h"
#include "GammaCompensation.h"
#include "IlluminatorLumo.h"
#include "RayData.h"
#include "VolumeShaderLumo.h"
#include "lumo/SecondaryContext.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::LumoContext;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using Illum = VolumeShader::Illuminator;

constexpr uint64_t kHazeRayFlags = 0x8000;
constexpr float kFar = 1e18f;

Color3f c3(const AColor& c) { return Color3f(c.r, c.g, c.b, c.a); }

Vector applyDirection(const LumoUtils::Transform& m, const Vector& d) {
  return m.m.f[0] * d.x + m.m.f[1] * d.y + m.m.f[2] * d.z;
}
Vector applyPoint(const LumoUtils::Transform& m, const Vector& p) {
  return applyDirection(m, p) + m.offs;
}

// The diffuse colour the march's sample left in the illuminator: its diffuse output, which
// beginShade asks for on every shader that the core does not light itself.
const AColor& sampleDiffuse(const Illum& il) { return il.elements[8]; }

// The grid light cache's light-select channels of the record into the context: L x F x C for
// each channel of the cache's mask that the context enables. Out of line: few renders use it.
[[gnu::noinline]] void addCacheSelect(LumoContext& context,
                                      const VolumeShaderLumo::IlluminatorLumo& il) {
  const Color3f LF = c3(il.selectColour) * context.lightSelectFilter;
  for (uint64_t m = il.cacheSelect.mask & context.lightSelect.enabled; m; m &= m - 1) {
    const int i = __builtin_ctzll(m);
    context.lightSelect.add(i, LF * il.cacheSelect.colors[i]);
  }
}

}  // namespace

__attribute__((always_inline)) inline bool VolumeShaderLumo::wantsHitLighting(
    const RayData& record, bool shadow) const {
  // The settings fixed for the render first: diffuse, without the grid light cache.
  if ((flags & (VolumeFlag::kDiffuse | VolumeFlag::kLightCache)) != VolumeFlag::kDiffuse) return false;
  const AColor& A = record.march.opacity;
  const Illum& il = record.illuminator;
  const AColor& d = sampleDiffuse(il);
  return !shadow &&
         (!(il.rayKindFlags & Illum::kRayCaustics) || (objectFlags & ObjectFlag::kCausticsReceive)) &&
         (A.r + A.g + A.b) * (1.0f / 3.0f) >= renderParams.skiptransp &&
         !(il.rayKindFlags & (Illum::kRayIndirect | Illum::kRaySecondary)) &&
         d.r + d.g + d.b > 1e-6f;
}

void VolumeShaderLumo::traceHeatHaze(LumoContext& context, const AColor& opacity,
                                     Color3f& colour) {
  const float t = float(context.motionTime);
  LumoUtils::Transform g2w, w2g;
  getGridToWorld(t, g2w);
  getWorldToGrid(t, w2g);
  Vector d = LumoUtils::normalize(applyDirection(w2g, context.unitDirection));
  const Vector p = applyPoint(w2g, context.hitPoint);
  bendRayByGradient(p, d, renderParams.rendstep, t);
  const Vector D = LumoUtils::normalize(applyDirection(g2w, d));

  const Color3f weight(std::max(0.0f, 1 - opacity.r), std::max(0.0f, 1 - opacity.g),
                       std::max(0.0f, 1 - opacity.b), std::max(0.0f, 1 - opacity.a));
  LumoContext* ray = openSecondaryContext(context, 0, weight, kHazeRayFlags, D);
  if (!ray) return;
  if (ray->previous) {
    ray->unitDirection = LumoUtils::normalize(D);
    ray->rayOrigin = ray->startPoint;
    ray->rayDirection = D;
    ray->currentObject = ray->previous->currentObject;
    ray->tMin = 0;
    ray->tMax = kFar;
  }
  if (ray->rayServer) ray->rayServer->traceContext(*ray);
  colour += ray->resultColor * weight;
  ray->release();
}

// Inline in shade, the path of every hit.
__attribute__((always_inline)) inline void VolumeShaderLumo::finishShade(
    LumoContext& context, const RayData& record, const AColor& A, const AColor& colour) {
  const bool shadow = !(record.march.flags & RayMarchContext::kShading);
  __m128 opacity = ColourLanes::load(A);
  if ((flags & VolumeFlag::kSingleStep) && !shadow) {
    Color3f result = c3(colour);
    traceHeatHaze(context, A, result);
    context.resultColor = result;
    opacity = _mm_set1_ps(1.0f);
  } else {
    const IlluminatorLumo& il = record.illuminator;
    if (il.cacheSelectValid && il.cacheSelect.colors) addCacheSelect(context, il);
    // endShade writes into the context only, so the stored record stays as it is.
    const_cast<IlluminatorLumo&>(il).IlluminatorLumo::endShade();
    ColourLanes::store(context.resultColor, ColourLanes::load(colour));
  }
  ColourLanes::store(context.resultAlpha, opacity);
  const __m128 through = ColourLanes::throughPart(opacity);
  ColourLanes::store(context.resultTransparency, through);
  ColourLanes::store(context.resultAlphaTransparency, through);
  GammaCompensation::apply(context.resultColor, context.resultAlpha, renderParams.invGamma);
}

void VolumeShaderLumo::shade(LumoContext& context) {
  if (!canShade(context)) {
    context.clearResult();
    return;
  }
  if (flags & VolumeFlag::kIsosurface) {
    shadeSurface(context);
    return;
  }
  const ThreadRayData* slot = rayDataSlot(context);
  const RayData* found = slot ? lookupRayData(*slot, context) : nullptr;
  if (!found) return;

  const AColor A = found->march.opacity;
  const bool shadow = !(found->march.flags & RayMarchContext::kShading);
  const AColor colour = shadow ? AColor(0, 0, 0, 0) : found->march.emission;
  // Without lighting the stored record is only read.
  if (wantsHitLighting(*found, shadow)) {
    lightHit(context, *found, A, colour);
    return;
  }
  bindContext(context);
  finishShade(context, *found, A, colour);
}

void VolumeShaderLumo::lightHit(LumoContext& context, const RayData& stored, const AColor& A,
                                AColor colour) {
  // A copy: the lighting rays may store records of their own on this thread and move the
  // stored one.
  RayData record(stored);
  const AColor& d = sampleDiffuse(record.illuminator);
  computeLighting(this, false, record.march.samplePos, record.illuminator, record.march,
                  LumoUtils::Color(d.r, d.g, d.b), colour);
  bindContext(context);
  finishShade(context, record, A, colour);
}
