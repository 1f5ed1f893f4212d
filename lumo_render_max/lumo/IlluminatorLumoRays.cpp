// The renderer illuminator's rays beyond the volume: the ray that leaves the liquid through a
// cutter face, and the reflection and refraction rays of an isosurface hit.
#include <algorithm>
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/Medium.h>
#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "SolKDTree.h"
#include "lumo/SecondaryContext.h"

using LumoUtils::LumoContext;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using Illum = VolumeShaderLumo::IlluminatorLumo;

namespace {

constexpr uint64_t kReflectRay = 0x8002;
constexpr uint64_t kRefractRay = 0x8004;
// Moves the probe and the continued ray just past the cutter face, so that neither starts on the
// face itself.
constexpr float kCutterStep = 1e-4f;
constexpr float kSurfaceOffset = 0.001f;
constexpr float kFar = 1e18f;

float largest(const Color3f& c) { return std::max(c.r, std::max(c.g, c.b)); }

// (1 - s) a + s b, member by member.
LumoUtils::Transform blendTransforms(const LumoUtils::Transform& a, const LumoUtils::Transform& b,
                                     float s) {
  LumoUtils::Transform t;
  for (int i = 0; i < 3; ++i) t.m.f[i] = a.m.f[i] * (1 - s) + b.m.f[i] * s;
  t.offs = a.offs * (1 - s) + b.offs * s;
  return t;
}

// Leaves out offs because a translation must not bend a direction. The result is not normalised:
// any scale in the matrix stays in it, which is why the ray parameter found in cutter space also
// holds in world space.
Vector applyLinear(const LumoUtils::Transform& t, const Vector& d) {
  return t.m.f[0] * d.x + t.m.f[1] * d.y + t.m.f[2] * d.z;
}

}  // namespace

// Returns false only when a continued ray was traced and its colour written to the record; every
// other path returns true. The weight, caustics and reflectionDepth outputs are filled before the
// cutter is looked at, so they hold on all paths except the one without a context, which leaves
// them as passed in.
bool Illum::traceThroughCutter(const void*, float time, int, RayMarchContext* record,
                               const SOLUtils::SolKDTree* cutterTree,
                               const LumoUtils::Transform* cutterTransforms,
                               const VolumeShader* liquidShader, SolvaneFrameData* liquidFrame,
                               const Vector& delta, int& caustics, int& reflectionDepth,
                               float& weight) {
  if (!context) return true;
  weight = largest(context->rayWeight);
  caustics = (context->rayFlags & LumoUtils::kRayCaustics) ? 1 : 0;
  const LumoUtils::GenericPrimitive* self = dynamic_cast<VolumeShaderLumo*>(shader);
  int chain = 0;
  // Walks from the current context back through its ancestors and counts the reflection and
  // refraction rays whose current object is this shader. A reflection ray that spawned a
  // refraction ray, both on this shader, gives 2. traceSecondaryRay stores the shader in
  // currentObject, which is what this comparison finds.
  for (const LumoContext* c = context; c; c = c->previous)
    if (self && c->currentObject == self &&
        (c->rayFlags & (LumoUtils::kRayReflect | LumoUtils::kRayRefract)))
      ++chain;
  reflectionDepth = chain;

  if (!cutterTree || !cutterTransforms || !record || !(record->flags & RayMarchContext::kShading))
    return true;
  LumoUtils::MediumStack* media = context->media;
  // The stack is emptied as a whole further down, so the ray goes on only when it lies in exactly
  // one medium; with two, the enclosing one would be lost as well.
  if (!media || media->count != 1) return true;

  const Vector u = LumoUtils::normalize(delta);
  // Written as a negated comparison so that a NaN direction leaves here too, along with a zero
  // one.
  if (!(LumoUtils::dot(u, u) > 0)) return true;
  // The second transform is read only when time is above 0. At time 0.25 each member is three
  // quarters of the first transform and one quarter of the second.
  const LumoUtils::Transform toCutter =
      time > 0 ? blendTransforms(cutterTransforms[0], cutterTransforms[1], time)
               : cutterTransforms[0];
  SOLUtils::SolKDTree::Ray ray;
  ray.set(LumoUtils::transformPoint(toCutter, context->rayOrigin), applyLinear(toCutter, u), 0.0f,
          kFar);
  int kind = 0;
  // The exit point is built from ray.tmax, so a negative result or a hit of a kind other than 2
  // has to leave before that.
  if (cutterTree->root.intersectRay(cutterTree, ray, nullptr, time, &kind) < 0 || kind != 2)
    return true;
  // The cutter transform is affine: the ray parameter is the world distance along u.
  const Vector exit = context->rayOrigin + u * ray.tmax;
  const Vector beyond = exit + u * kCutterStep;
  // If the point just behind the face is still under the liquid surface, the ray has not left the
  // liquid there and nothing is traced.
  if (liquidShader &&
      const_cast<VolumeShader*>(liquidShader)->isUnderSurface(liquidFrame, beyond, time))
    return true;

  // Behind the cutter face the ray is out of the liquid's medium.
  const LumoUtils::MediumStack saved = *media;
  // The stack belongs to the caller's context, so the saved copy is written back below whether or
  // not a secondary context could be opened.
  media->clear();
  LumoContext* traced = openSecondaryContext(*context, 1, context->rayWeight, context->rayFlags, u);
  if (traced) {
    traced->startPoint = traced->rayOrigin = beyond;
    traced->rayDirection = traced->unitDirection = u;
    traced->tMin = 0;
    traced->tMax = kFar;
    if (traced->rayServer) traced->rayServer->traceContext(*traced);
    // This is a reference into the traced context, so the colour has to be copied into the record
    // before release.
    const Color3f& c = traced->resultColor;
    record->emission = LumoUtils::AColor(c.r, c.g, c.b, c.a);
    record->opacity = LumoUtils::AColor(1.0f);
    record->flags |= RayMarchContext::kDone;
    traced->release();
  }
  *media = saved;
  return traced == nullptr;
}

// Returns false when there is no context or shader, or when the call is to be skipped; otherwise
// true, even if no ray was worth tracing. A ray stopped by the depth or threshold test leaves its
// colour argument untouched, while one stopped by its tiny weight sets it to black.
bool Illum::traceSecondaryRays(bool skip, bool refract, float factor, float cosine,
                               const Vector& hitPos, const Vector& normal,
                               const Vector& direction, const Vector& reflected, int depth,
                               int maxDepth, float threshold, int, float roughness,
                               RayMarchContext*, const VolumeShader*, SolvaneFrameData*,
                               float fresnel, float scale, float index,
                               LumoUtils::AColor& rayWeightInOut, uint8_t&, uint8_t& refracted,
                               LumoUtils::Color& reflectColour, LumoUtils::Color& refractColour) {
  VolumeShaderLumo* lumo = dynamic_cast<VolumeShaderLumo*>(shader);
  if (!context || !lumo || skip || (shader->flags2 & 8)) return false;
  // The brightest channel decides. A ray weight of (0.2, 0.5, 0.1) and factor 0.4 give 0.2, which
  // passes a threshold of 0.1; a refraction weight of 0.25 lowers it to 0.05, and that ray is
  // dropped.
  const float m = largest(context->rayWeight) * factor;
  // Keeps the two rays on opposite sides of the surface. With cosine -0.3, reflection starts 0.001
  // against the normal and refraction 0.001 along it, so neither starts on the surface it leaves.
  const float side = cosine < 0 ? -1.0f : 1.0f;
  if (depth < maxDepth && threshold < m) {
    const Color3f w(factor);
    if (w.sum() > 0.001f)
      lumo->traceSecondaryRay(reflectColour, *context, hitPos + normal * (kSurfaceOffset * side),
                              reflected, w, kReflectRay);
    else
      reflectColour = LumoUtils::Color(0.0f);
  }
  const float refractWeight = (1 - fresnel) * scale;
  if (refract && depth < maxDepth && threshold < refractWeight * m) {
    Vector d = LumoUtils::normalize(normal * index + direction);
    // Roughness pulls the bent direction back towards the incoming one by its square root: 0.25
    // mixes them half and half, and 1 gives the incoming direction alone.
    if (roughness > 0) {
      const float r = std::sqrt(roughness);
      d = LumoUtils::normalize(d * (1 - r) + LumoUtils::normalize(direction) * r);
    }
    const Color3f w(refractWeight * factor);
    if (w.sum() > 0.001f)
      lumo->traceSecondaryRay(refractColour, *context, hitPos - normal * (kSurfaceOffset * side), d,
                              w, kRefractRay);
    else
      refractColour = LumoUtils::Color(0.0f);
    // Set even when the weight was too small for a ray and the refraction colour is black.
    refracted = 1;
    rayWeightInOut = LumoUtils::AColor(1.0f);
  }
  return true;
}

// Blackens the output first, so a secondary context that cannot be opened yields black. The weight
// is multiplied into the returned colour, and callers must not apply it again.
void VolumeShaderLumo::traceSecondaryRay(LumoUtils::Color& out, LumoContext& context,
                                         const Vector& origin, const Vector& direction,
                                         const Color3f& weight, uint64_t rayFlags) {
  out = LumoUtils::Color(0.0f);
  if (!(flags & VolumeFlag::kNotGeometry)) {
    LumoUtils::SurfaceRecord surface;
    surface.owner = owner;
    surface.shadeable = this;
    surface.shadeInstance = &shadeInst;
    surface.shadeData = instanceShadeData;
    surface.instanceData = geomGenerator.instanceData;
    surface.point = context.hitPoint;
    surface.normal = direction;
    context.setSurface(surface, 2);
  }
  LumoContext* ray = openSecondaryContext(context, 1, weight, rayFlags, direction);
  if (!ray) return;
  ray->startPoint = ray->hitPoint = origin;
  bindContext(*ray);
  // Only unitDirection is normalised; rayDirection keeps the length it was passed with.
  ray->unitDirection = LumoUtils::normalize(direction);
  ray->rayOrigin = origin;
  ray->rayDirection = direction;
  ray->currentObject = this;
  ray->tMin = 0;
  ray->tMax = kFar;
  if (ray->rayServer) ray->rayServer->traceContext(*ray);
  out = (weight * ray->resultColor).toColor();
  ray->release();
}
