// The volume primitive's intersection with a renderer ray: visibility by ray type, the liquid
// surface of isosurface mode (with its side and the cutter), and the resumable march of the
// volumetric modes, whose state each call stores in the ray's record for the next call and for
// the shading of the hit.
#include <algorithm>
#include <cmath>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "ColourLanes.h"
#include "IlluminatorLumo.h"
#include "RayData.h"
#include "SolKDTree.h"
#include "VolumeShaderLumo.h"
#include "volume/GridRay.h"
#include "volume/VolumeSample.h"

namespace {

using LumoUtils::LumoContext;
using LumoUtils::Vector;
using RayData = VolumeShaderLumo::RayData;

constexpr float kSlabTolerance = 1.000001f;
constexpr float kFar = 1e18f;
enum : int { kSurfaceRequest = 1 << VolumeShader::kSlotSurface };

bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isProbe(const Vector& m) {
  using Illum = VolumeShaderLumo::IlluminatorLumo;
  return m.x == Illum::kProbeMarker[0] && m.y == Illum::kProbeMarker[1] &&
         m.z == Illum::kProbeMarker[2];
}

// The node flags that hide it from some rays.
constexpr int kHidingFlags = ObjectFlag::kNoShadows | ObjectFlag::kHiddenFromCamera |
                             ObjectFlag::kHiddenFromReflections |
                             ObjectFlag::kHiddenFromRefractions | ObjectFlag::kHiddenFromGI;

// Whether the node hides itself from rays of these flags.
bool hidden(uint64_t rayFlags, int traceDepth, int objectFlags) {
  return ((rayFlags & LumoUtils::kRayShadow) && (objectFlags & ObjectFlag::kNoShadows)) ||
         ((rayFlags & LumoUtils::kRayCamera) && traceDepth == 0 &&
          (objectFlags & ObjectFlag::kHiddenFromCamera)) ||
         ((rayFlags & LumoUtils::kRayReflect) && (objectFlags & ObjectFlag::kHiddenFromReflections)) ||
         ((rayFlags & LumoUtils::kRayRefract) && (objectFlags & ObjectFlag::kHiddenFromRefractions)) ||
         ((rayFlags & LumoUtils::kRayGI) && (objectFlags & ObjectFlag::kHiddenFromGI));
}

float component(const RayVector& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }
float component(const Vector& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

// The world ray in grid space at time: origin, direction, clamped inverse and sign mask, the
// parameter range [t, tEnd] and the step of rendstep grid units.
GridRay gridRayOf(const VolumeShader& shader, const LumoUtils::Ray& ray, float time, float t,
                  float tEnd) {
  LumoUtils::Transform w2g;
  shader.getWorldToGrid(time, w2g);
  const Vector d = w2g.m.f[0] * ray.direction.x + w2g.m.f[1] * ray.direction.y +
                   w2g.m.f[2] * ray.direction.z;
  GridRay g;
  g.setRay(LumoUtils::transformPoint(w2g, ray.origin), d);
  g.t = t;
  g.tEnd = tEnd;
  g.step = shader.renderParams.rendstep / LumoUtils::length(d);
  return g;
}

// The shading flag of the march record: set for every ray but shadow rays.
void setShadingFlag(RayMarchContext& march, bool shadow) {
  if (shadow)
    march.flags &= ~RayMarchContext::kShading;
  else
    march.flags |= RayMarchContext::kShading;
}

float sum3(const LumoUtils::AColor& c) { return c.r + c.g + c.b; }

}  // namespace

// Inline in intersect, the path of every hit after a ray's first.
__attribute__((always_inline)) inline bool VolumeShaderLumo::continueMarch(
    RayDataList& list, RayDataEntry& entry, LumoUtils::Ray& ray, LumoContext& ctx) {
  RayData& rec = entry.data;
  RayMarchContext& m = rec.march;
  if (double(m.t) >= rec.exitDistance) return false;
  const float time = float(ctx.motionTime);
  const float tMax = std::min(ray.tMax, ray.tHit);
  // The record may come from another context of this ray: the illuminator serves this one.
  rec.illuminator.context = &ctx;
  // Kept inside the grid box: beyond it the march would only step through empty space.
  const float end = std::min(tMax, float(rec.exitDistance));
  m.tEnd = end - renderParams.rendstep * 0.01f * m.invDirLength;
  RayDataEntry* e = &entry;
  if (m.t <= ray.tMin) {
    ++m.restartCount;
    rec.illuminator.sampleOffset = m.restartCount;
    // The march runs on the stored record in place; growth of the list meanwhile keeps it.
    const RayDataEntry* before = list.entries;
    list.beginMarch();
    const int marched = marchRay(m, rec.illuminator, time, false, nullptr);
    list.endMarch(rec, ctx.traceDepth);
    if (!marched) return false;
    // After growth the record lives in the grown array.
    if (list.entries != before) e = &list.entries[ctx.traceDepth];
    LumoUtils::AColor& w = e->data.illuminator.rayWeight;
    ColourLanes::store(w, _mm_mul_ps(ColourLanes::load(w), ColourLanes::throughPart(
                                                               ColourLanes::load(e->data.march.opacity))));
  }
  const RayMarchContext& mm = e->data.march;
  // A nearer hit now lies in front of the stored sample.
  if (mm.t > tMax) return false;
  if (sum3(mm.emission) < 1e-6f && sum3(mm.opacity) < 1e-6f) return false;
  e->key = int32_t(ctx.rayKey);
  ray.tHit = mm.t;
  ray.hitPrimitive = this;
  ray.hitObject = static_cast<VolumeShaderLumo*>(this);
  return true;
}

int VolumeShaderLumo::intersect(LumoUtils::Ray& ray, void*, void*) {
  LumoContext* context = ray.context;
  ThreadRayData* slot = context ? rayDataSlot(*context) : nullptr;
  if (!slot || !(flags & VolumeFlag::kGridBound)) return 0;
  LumoContext& ctx = *context;
  const bool surface = (flags & VolumeFlag::kIsosurface) != 0;
  if (!surface)
    for (const LumoContext* c = &ctx; c; c = c->previous)
      if (isProbe(c->marker)) return 0;
  if ((objectFlags & kHidingFlags) && hidden(ctx.rayFlags, ctx.traceDepth, objectFlags)) return 0;
  // A ray without a usable direction sees nothing.
  if (!finite(ray.origin) || !finite(ray.direction) ||
      !(LumoUtils::dot(ray.direction, ray.direction) > 0.0f))
    return 0;
  RayDataList* list = threadList(*slot, ctx);
  RayDataEntry* entry = list ? list->find(ctx) : nullptr;
  // The march goes on from the last visible sample, on the stored record itself.
  if (entry && !surface) return continueMarch(*list, *entry, ray, ctx) ? 2 : 0;
  return firstHit(ray, ctx, *slot, entry ? &entry->data : nullptr);
}

int VolumeShaderLumo::firstHit(LumoUtils::Ray& ray, LumoContext& ctx, ThreadRayData& slotRef,
                               const RayData* stored) {
  ThreadRayData* const slot = &slotRef;
  const bool surface = (flags & VolumeFlag::kIsosurface) != 0;
  const bool shadow = (ctx.rayFlags & LumoUtils::kRayShadow) != 0;
  const float time = float(ctx.motionTime);
  const float tMax = std::min(ray.tMax, ray.tHit);
  const float tMin = ray.tMin;

  RayData rec;
  RayMarchContext& m = rec.march;
  float hit;

  if (stored && surface) {
    // The ray goes on behind an earlier surface hit. Continued from that hit, it starts a
    // hundredth of a step past it: at the root itself the surface may read a hair on the near
    // side and be found again.
    rec = *stored;
    const float last = stored->march.tEnd;
    m.t = tMin >= last ? std::max(tMin, last + 0.01f * m.step) : tMin;
    m.tEnd = tMax;
    int inside = -1;
    const bool found = findIsosurfaceHit(m, &m.normal, unsigned(m.sideFlags), m.step, -1, false,
                                         time, &inside);
    if (!found && !cutter) return 0;
    m.cutterNormal = 0;
    if (cutter && !processIsosurfaceCutter(rec, ray, found, inside)) return 0;
    if (shadow) m.sideFlags ^= 3;
    storeRayData(*slot, ctx, rec);
    hit = m.tEnd;
  } else if (surface) {
    // A shadow ray leaving a linked volume does not see this one.
    if (shadow && ctx.previous && ctx.previous->currentObject &&
        ctx.previous->currentObject->getTypeId() == kTypeId) {
      VolumeShaderLumo* from = dynamic_cast<VolumeShaderLumo*>(ctx.previous->currentObject);
      if (from && from->isLinkedShader(this)) return 0;
    }
    const GridRay g = gridRayOf(*this, ray, time, tMin, tMax);
    m.init(g, this, true);
    m.sideFlags = RayMarchContext::kSideUnknown;
    m.cameFromThisVolume = 0;

    // The side the ray starts on: from the ray that left this volume, else by testing the start.
    const LumoUtils::GenericPrimitive* self = this;
    const LumoContext* from = nullptr;
    for (const LumoContext* c = &ctx; c && !from; c = c->previous)
      if (c->currentObject == self) from = c;
    int inside = -1;
    if (from && from->previous) {
      m.cameFromThisVolume = 1;
      m.sideFlags = LumoUtils::dot(from->rayDirection, from->previous->normal) > 0.0f
                        ? RayMarchContext::kSideOutside
                        : RayMarchContext::kSideInside;
    } else {
      const Vector p = g.origin.xyz() + g.direction.xyz() * tMin;
      bool in = false;
      if (p.x >= gridBox.pmin.x && p.y >= gridBox.pmin.y && p.z >= gridBox.pmin.z &&
          p.x <= gridBox.pmax.x && p.y <= gridBox.pmax.y && p.z <= gridBox.pmax.z) {
        VolumeSample s;
        sample(p, s, kSurfaceRequest, nullptr, time, -1);
        in = s.values[kSlotSurface] > renderParams.surflevel;
        if (in && cutter) {
          const Vector world = ray.origin + ray.direction * tMin;
          const bool inCutter = cutter->isInside(LumoUtils::transformPoint(worldToCutterAt(time), world), time);
          in = inCutter != ((flags & VolumeFlag::kInvertCutter) != 0);
        }
      }
      m.sideFlags = in ? RayMarchContext::kSideInside : RayMarchContext::kSideOutside;
      inside = in ? 1 : 0;
    }

    const bool found = findIsosurfaceHit(m, &m.normal, unsigned(m.sideFlags), m.step, -1, false,
                                         time, inside == -1 ? &inside : nullptr);
    if (!found && !cutter) return 0;
    // The normal of the side the ray meets: along the ray when it leaves the liquid.
    if ((LumoUtils::dot(m.normal, g.direction.xyz()) > 0.0f) != ((m.sideFlags & 1) != 0))
      m.normal = -m.normal;
    m.cutterNormal = 0;
    m.time = time;
    if (cutter && !processIsosurfaceCutter(rec, ray, found, inside)) return 0;
    if (shadow) m.sideFlags ^= 3;
    storeRayData(*slot, ctx, rec);
    hit = m.tEnd;
  } else {
    GridRay g = gridRayOf(*this, ray, time, tMin, tMax);
    // Slab test against the grid box; the near and far planes by the sign mask.
    float tNear = tMin, tFar = tMax, tFarBox = kFar;
    for (int a = 0; a < 3; ++a) {
      const bool negative = (g.dirSigns >> a & 1) != 0;
      const float o = component(g.origin, a), inv = component(g.invDirection, a);
      const float lo = component(gridBox.pmin, a), hi = component(gridBox.pmax, a);
      const float n = ((negative ? hi : lo) - o) * inv;
      const float f = ((negative ? lo : hi) - o) * inv;
      if (std::isnan(n) || std::isnan(f)) return 0;
      tNear = std::max(tNear, n);
      tFar = std::min(tFar, f);
      tFarBox = std::min(tFarBox, f);
    }
    if (!(tNear <= tFar * kSlabTolerance)) return 0;

    // In heat-haze mode a spawned ray goes on with the march of the ray that spawned it.
    bool restart = true;
    if (ctx.previous && (flags & VolumeFlag::kSingleStep)) {
      const ThreadRayData* parentSlot = rayDataSlot(*ctx.previous);
      if (parentSlot && findRayData(*parentSlot, *ctx.previous, rec)) restart = false;
    }
    g.t = tNear;
    g.tEnd = tFar;
    m.init(g, this, false);
    setShadingFlag(m, shadow);

    if ((flags & VolumeFlag::kSingleStep) && !shadow) {
      const float step = renderParams.rendstep;
      if ((m.tEnd - m.t) * m.dirLength < step) {
        m.tEnd += step * -0.01f * m.invDirLength;
        if ((m.tEnd - m.t) * m.dirLength < step * 0.02f) return 0;
      }
    }
    rec.exitDistance = double(tFarBox);

    m.restartCount = 0;
    IlluminatorLumo& il = rec.illuminator;
    il.setContext(&ctx, false);
    il.sampleOffset = 0;
    il.setShader(this);
    il.beginShade();
    il.rayWeight = LumoUtils::AColor(1.0f);
    il.getCameraParams(il.camera);
    if (!marchRay(m, il, time, restart, nullptr)) return 0;
    storeRayData(*slot, ctx, rec);
    hit = m.t;
  }

  ray.tHit = hit;
  ray.hitPrimitive = this;
  ray.hitObject = static_cast<VolumeShaderLumo*>(this);
  return surface ? 1 : 2;
}
