// The renderer illuminator's lighting: illuminate through the child context and a white BRDF,
// the media that enclose a lit point, and the attenuation by the media around a camera ray.
#include <algorithm>
#include <cmath>

#include <lumo/BSDFInterface.h>
#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/Medium.h>
#include <lumo/Shadeable.h>
#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "MyWhiteBRDF.h"
#include "ShadeResult.h"

using LumoUtils::LumoContext;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;
using Illum = VolumeShaderLumo::IlluminatorLumo;

// Before C++17 a static constexpr array member needs this definition once it is indexed at run
// time.
constexpr float Illum::kProbeMarker[3];

namespace {

// Ray flags of the child context.
constexpr uint64_t kChildFlags = 0x808000;
constexpr uint64_t kNoGIReceive = 0x200000;
// Bits 1, 2, 4, 12 and 35. Of these, 1, 4 and 35 are among the bits that select the filtered
// targets in distributeLightSelect.
constexpr uint64_t kCellDropped = 0x1016ull | (1ull << 35);
constexpr uint64_t kCellAdded = 0x2000000;
constexpr uint64_t kProbeFlag = 0x4000000;
constexpr float kRayWeightPi = 3.1415925f;

Color3f toColor3f(const LumoUtils::Color& c) { return Color3f(c.r, c.g, c.b, c.b); }
Color3f toColor3f(const LumoUtils::AColor& c) { return Color3f(c.r, c.g, c.b, c.a); }
LumoUtils::AColor toAColor(const Color3f& c) { return LumoUtils::AColor(c.r, c.g, c.b, c.a); }

// dst takes src's channels that dst enables (first write copies, then adds).
void addSelect(LumoUtils::LightingResult& dst, const LumoUtils::LightingResult& src) {
  if (!src.colors) return;
  const uint64_t m = src.mask & dst.enabled;
  for (int i = 0; i < LumoUtils::LightingResult::kChannels; ++i)
    if (m >> i & 1) dst.add(i, src.colors[i]);
}

// Puts the light-select result on allocator a, giving colours from another one back first.
void useAllocator(LumoUtils::LightingResult& r, LumoUtils::LightingResultsAllocator* a) {
  // The release must come before the new allocator is stored, because the colours go back to the
  // allocator the result still names.
  if (r.allocator != a) r.release();
  r.allocator = a;
}

// The context fields a probe cast changes.
struct ProbeSaved {
  // A context field that findEnclosingVolumes starts to change must be added here and in restore,
  // or the lighting that follows would run with the probe's value.
  explicit ProbeSaved(const LumoContext& c)
      : rayFlags(c.rayFlags),
        marker(c.marker),
        startPoint(c.startPoint),
        rayOrigin(c.rayOrigin),
        rayDirection(c.rayDirection),
        unitDirection(c.unitDirection),
        tMin(c.tMin),
        tMax(c.tMax),
        hit(c.hit),
        hitPoint(c.hitPoint),
        normal(c.normal),
        geometricNormal(c.geometricNormal),
        currentObject(c.currentObject) {}
  void restore(LumoContext& c) const {
    c.rayFlags = rayFlags;
    c.marker = marker;
    c.startPoint = startPoint;
    c.rayOrigin = rayOrigin;
    c.rayDirection = rayDirection;
    c.unitDirection = unitDirection;
    c.tMin = tMin;
    c.tMax = tMax;
    c.hit = hit;
    c.hitPoint = hitPoint;
    c.normal = normal;
    c.geometricNormal = geometricNormal;
    c.currentObject = currentObject;
  }
  uint64_t rayFlags;
  Vector marker, startPoint, rayOrigin, rayDirection, unitDirection;
  float tMin, tMax;
  LumoUtils::HitRecord hit;
  Vector hitPoint, normal, geometricNormal;
  LumoUtils::GenericPrimitive* currentObject;
};

}  // namespace

// Sets up the child context as a surface hit at the world position of p, lets the renderer light
// it through a white BRDF, and adds GI on top. Early exits return black. Since out is cleared
// before colour is read, the two must not be the same object.
LumoUtils::Color& Illum::illuminate(LumoUtils::Color& out, const Vector& p,
                                    const LumoUtils::Color& colour, LightSampleArray* samples,
                                    LumoUtils::LightingResult* selectTarget) {
  out = LumoUtils::Color(0.0f);
  if (!context || !shader) return out;
  // Null for a shader of another family. Lighting then goes on without an owner, a current object
  // or bindContext.
  VolumeShaderLumo* lumo = dynamic_cast<VolumeShaderLumo*>(shader);
  LumoUtils::GenericPrimitive* self = lumo;
  const VolumeRenderParams& rp = shader->renderParams;

  // 1. Volumes that do not scatter stay dark to their own GI.
  if ((context->rayFlags & LumoUtils::kRayGI) && rp.noscatter &&
      (context->giDepth > 1 ||
       (self && context->previous && context->previous->currentObject == self)))
    return out;

  // 2. The child context, spawned on the first call.
  if (!childContext) {
    // A kept child is reused by later calls, so every field that one call changes for itself must
    // be reset or restored below.
    childContext = context->spawnAt(1, p, toColor3f(colour));
    if (!childContext) return out;
    childContext->parent = context->parent;
    childResultShared = 0;
    childContext->clearResult();
  }
  LumoContext& child = *childContext;

  // 3. The white BRDF of this call; light samples are gathered in the renderer's table.
  MyWhiteBRDF brdf;
  brdf.colour = toColor3f(colour);
  GrowableTable<LightSampleRecord> sampleTable;
  // Without a caller array the BRDF gets no table and gathers no samples.
  if (samples) brdf.samples = &sampleTable;
  brdf.frameObject = shader->rendererContext;
  // Bits 0x10 and 0x20 stand for elements 4 and 5, which are both filled from brdf.shadowTotal
  // after the lighting.
  brdf.accumulate = (elementFlags & 0x30) ? 1 : 0;
  brdf.scatter = rp.brdfscatter;
  brdf.scatterNoGI = rp.brdfscatternogi;

  // 4, 5. The world point at the child's time.
  LumoUtils::LumoCore* core = child.core ? child.core : context->core;
  // Must come before getGridToWorld, which takes the child's motion time to place the point.
  if ((shader->flags & VolumeFlag::kLightCache) && core && core->getSettings().lightCachePass)
    child.motionTime = 0;
  LumoUtils::Transform gridToWorld;
  shader->getGridToWorld(float(child.motionTime), gridToWorld);
  const Vector world = LumoUtils::transformPoint(gridToWorld, p);

  // 6, 7. A cell of the grid light cache is lit on its own, inside the media around it.
  if (rayKindFlags & kRayCacheFill) {
    // Media already on the child are dropped first, so that only those found around this cell's
    // point are entered.
    if (child.media) child.media->clear();
    if (!(shader->flags & VolumeFlag::kNotGeometry)) child.parent = nullptr;
    findEnclosingVolumes(world, child);
    for (int i = 0; i < enclosingVolumes.count; ++i)
      child.enterMedium(enclosingVolumes.items[i].medium, 1, 1);
    // The weight is the largest colour component but at least 0.1: (0.02, 0.05, 0.03) gives 0.1
    // and (0.8, 0.2, 0.1) gives 0.8.
    const float m = std::max(std::max(colour.r, 0.1f), std::max(colour.g, colour.b));
    child.rayWeight = Color3f(m);
    // A cache cell takes its sample index from the offset alone, so it does not depend on the
    // sample index of the context that triggered the fill.
    child.sampleIndex = sampleOffset;
    for (int i = 0; i < 3; ++i) child.sampleCounters[i] = 0;
    child.color = Color3f(0.0f);
  } else {
    child.sampleIndex = sampleOffset + context->sampleIndex;
    child.color = toColor3f(colour);
  }
  if (rayKindFlags & kRayCacheCell) {
    child.rayFlags = (child.rayFlags & ~kCellDropped) | kCellAdded;
    child.photonScale = 0;
    child.photonBias = 0;
    child.passWeight = 1;
    // Enables every light-select channel for the cell. addLightResult later takes from the cached
    // values what the reading ray's own select enables.
    child.lightSelect.enabled = ~0ull;
    child.evalCounters[0] = child.evalCounters[1] = 1;
  }

  // 8-11. Flags and weights of this call (the weights and the medium counter come back after).
  const Color3f savedWeight = child.colorWeight;
  child.rayFlags |= kChildFlags;
  if (rayKindFlags & kRayCaustics) child.colorWeight *= rp.causticsMultiplier;
  child.hitPoint = child.rayOrigin = world;
  child.rayDirection = context->rayDirection;
  child.unitDirection = context->unitDirection;
  child.currentObject = self;
  LumoUtils::SurfaceRecord surface;
  if (lumo) {
    surface.owner = lumo->owner;
    surface.shadeable = lumo;
  }
  surface.point = world;
  // The volume point has no surface of its own, so the normal is turned against the incoming ray.
  surface.normal = -context->unitDirection;
  child.setSurface(surface, 2);
  if (context->rayFlags & LumoUtils::kRayCaustics)
    child.colorWeight *= toColor3f(rayWeight) * kRayWeightPi;
  const bool holdCounter = (shader->flags & VolumeFlag::kLinkedShader) &&
                           !(rayKindFlags & kRayCaustics) && child.media;
  const int32_t savedCounter = holdCounter ? child.media->counter : 0;
  // The counter is held at zero during the lighting and put back afterwards.
  if (holdCounter) child.media->counter = 0;

  // 12, 13. The child as this family's context, with a clear result.
  if (lumo) lumo->bindContext(child);
  if (!(shader->objectFlags & ObjectFlag::kGIReceive)) child.rayFlags |= kNoGIReceive;
  child.clearResult();
  if (child.channels) child.channels->reset(0);
  // Drops the light-select values of an earlier call on a kept child before new ones are added.
  child.lightSelect.mask = 0;
  useAllocator(child.lightSelect, child.threadData ? child.threadData->allocator : nullptr);
  // A neutral filter here, because writeShadeResults applies the context's own filter to these
  // values; otherwise light would be filtered twice.
  child.lightSelectFilter = Color3f(1.0f);

  // 14, 15. Direct light through the BRDF, then the GI the node receives.
  child.computeLighting(brdf, 1);
  Color3f q = child.resultColor;
  if ((shader->objectFlags & ObjectFlag::kGIReceive) && core) {
    const Color3f r = core->getIrradiance(child);
    elements[7] = toAColor(r);
    // For colour 0.5, multiplier 2 and irradiance 0.3 the GI added is 0.3. The raw irradiance and
    // the product are stored separately, as setSampleElements uses both.
    const Color3f gi = toColor3f(colour) * rp.giMultiplier * r;
    elements[6] = toAColor(gi);
    q += gi;
  }
  if (samples) {
    for (int i = 0; i < sampleTable.count; ++i) {
      const LightSampleRecord& s = sampleTable.items[i];
      LightSample ls;
      ls.colour = LumoUtils::Color(s.colour[0], s.colour[1], s.colour[2]);
      ls.direction = Vector(s.direction[0], s.direction[1], s.direction[2]);
      // A failed append ends the copy with the samples so far; the table is still freed below.
      if (!samples->appendItem(ls)) break;
    }
    freeBuffer(sampleTable);
  }

  // 16, 17. Light select for the grid light cache; the lit elements.
  if (selectTarget) {
    // Clearing the mask discards what the record held before, so it ends up with this call's
    // values alone.
    selectTarget->mask = 0;
    useAllocator(*selectTarget, child.threadData ? child.threadData->allocator : nullptr);
    addSelect(*selectTarget, child.lightSelect);
  }
  if (elementFlags & 0x20) elements[5] = toAColor(brdf.shadowTotal);
  if (elementFlags & 0x10) elements[4] = toAColor(toColor3f(colour) * brdf.shadowTotal);

  child.colorWeight = savedWeight;
  if (holdCounter) child.media->counter = savedCounter;

  // 18. The child's light select, then the child itself, unless it is kept.
  if (!keepChildContext) {
    // Must precede releaseChild, since the values still belong to the child. With a selectTarget
    // they went there and are not added to the own select too; with a kept child, addLightResult
    // reads them from it.
    if (!selectTarget) addSelect(ownSelect, child.lightSelect);
    releaseChild();
  }
  out = q.toColor();
  return out;
}

// Walks the surfaces along one diagonal and keeps a running count per medium. From inside a closed
// box the probe meets just the exit face: count 1, enclosed. From outside it meets entry and exit:
// -1 + 1 = 0, not enclosed.
void Illum::findEnclosingVolumes(const Vector& point, LumoContext& child) {
  enclosingVolumes.count = 0;
  const ProbeSaved saved(child);
  // 0.57735 is 1/sqrt(3), which makes the diagonal unit length, so hit distances are world
  // distances.
  const Vector dir(0.57735f, 0.57735f, 0.57735f);
  child.rayFlags |= kProbeFlag;
  child.startPoint = child.rayOrigin = point;
  child.rayDirection = child.unitDirection = dir;
  child.tMin = 0;
  child.tMax = 1e18f;
  child.marker = Vector(kProbeMarker[0], kProbeMarker[1], kProbeMarker[2]);
  bool failed = false;
  auto count = [&](void* medium, int by) {
    for (int i = 0; i < enclosingVolumes.count; ++i)
      if (enclosingVolumes.items[i].medium == medium) return void(enclosingVolumes.items[i].count += by);
    if (!enclosingVolumes.appendItem(EnclosingVolume{medium, by})) failed = true;
  };
  for (int cast = 0; cast < kMaxProbeCasts && !failed && child.rayServer; ++cast) {
    if (!child.rayServer->findNextHit(child)) break;
    const float distance = child.hit.distance;
    LumoUtils::Shadeable* s = child.hit.shadeable;
    PluginInterface* pi = s ? s->newInterface(LumoUtils::kIdBSDF) : nullptr;
    if (pi) {
      auto* bi = static_cast<LumoUtils::BSDFInterface*>(pi);
      // The BSDF is built on a context of its own, so the probing child keeps its ray state for
      // the next cast.
      LumoContext* probe = child.spawnAt(1, child.hitPoint, child.color);
      if (probe) {
        probe->marker = child.marker;
        probe->parent = child.parent;
        probe->hit = child.hit;
        probe->normal = child.normal;
        probe->geometricNormal = child.geometricNormal;
        if (LumoUtils::BSDFSampler* bsdf = bi->newBSDF(*probe)) {
          // Seen from the point, a face the probe leaves through is one a ray towards the
          // point enters by: that medium holds the point, unless the probe entered it before.
          if (void* medium = bsdf->getMedium())
            count(medium, LumoUtils::dot(dir, child.geometricNormal) > 0 ? 1 : -1);
          bi->deleteBSDF(*probe, bsdf);
        }
        probe->release();
      }
    }
    // Moves the start just past this hit so the next cast does not find the same face again: a hit
    // at 10 continues from about 10.00001.
    child.tMin = distance * 1.000001f;
  }
  // Restored before either exit below, so the caller gets its ray fields back on failure as well.
  saved.restore(child);
  // Partial counts could name media that do not enclose the point, so a failed append empties the
  // whole list.
  if (failed) {
    enclosingVolumes.clearAndFree();
    return;
  }
  // Runs backwards so that removing an entry does not shift one that is still to be tested.
  for (int i = enclosingVolumes.count - 1; i >= 0; --i)
    if (enclosingVolumes.items[i].count < 1) enclosingVolumes.remove(i, 1, true);
  LumoUtils::LumoCore* core = child.core;
  PluginInterface* pi = core ? core->newInterface(LumoUtils::kIdGlobalMedia) : nullptr;
  const auto* global = static_cast<const LumoUtils::GlobalMediaList*>(pi);
  const int n = global ? global->getMediaCount() : 0;
  // Global media are added after the filter. One that already encloses the point gets a higher
  // count, not a second entry, and illuminate enters it once.
  for (int i = 0; i < n && !failed; ++i)
    if (LumoUtils::Medium* m = global->getMedium(i)) count(m, 1);
  if (failed) enclosingVolumes.clearAndFree();
}

void Illum::attenuateByMedia(LumoUtils::AColor& colour, float distance) {
  if (!context || !context->media || context->media->count == 0 ||
      !(context->rayFlags & LumoUtils::kRayCamera))
    return;
  const float reference = context->mediumDistance;
  // Written as a negation so that a NaN reference is rejected along with zero and negative ones.
  // An infinite or NaN distance leaves the colour as it is.
  if (!(reference > 0) || !std::isfinite(distance)) return;
  // The colour already carries t for the reference distance, so multiplying by t^p leaves
  // t^(distance / reference). With t = 0.25, reference 10 and distance 5, p is -0.5, the factor 2
  // and the net transmittance 0.5.
  const float p = distance / reference - 1;
  float* c = &colour.r;
  const float* transmittance = &context->mediumTransmittance.r;
  bool marked[3] = {false, false, false};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const float t = transmittance[i];
    // A channel that is practically clear needs no rescaling.
    if (t > 0.9999f) continue;
    if (t >= 1e-17f) {
      c[i] *= std::pow(t, p);
    } else {
      marked[i] = any = true;
    }
  }
  if (!any) return;
  // Too dark to rescale: the medium shades the point itself.
  constexpr float kFloor = 1e-18f;
  const Vector at = context->rayOrigin + context->unitDirection * distance;
  LumoContext* spawned = context->spawnAt(1, at, context->color);
  LumoUtils::Medium* medium = context->media->top();
  // Without a context or a medium to shade with, the marked channels become black, while the
  // others keep their rescaled values. A context that was spawned is still released.
  if (!spawned || !medium) {
    for (int i = 0; i < 3; ++i)
      if (marked[i]) c[i] = 0;
    if (spawned) spawned->release();
    return;
  }
  spawned->rayOrigin = spawned->startPoint = context->rayOrigin;
  spawned->rayDirection = context->rayDirection;
  spawned->unitDirection = context->unitDirection;
  spawned->hitPoint = at;
  spawned->tMax = distance;
  // Starts at full transmittance so that what the medium leaves here belongs to the stretch from
  // the ray origin to the point.
  spawned->mediumTransmittance = Color3f(1.0f);
  medium->shade(*spawned);
  const float* st = &spawned->mediumTransmittance.r;
  for (int i = 0; i < 3; ++i)
    if (marked[i]) c[i] = st[i] * c[i] / kFloor;
  spawned->release();
}
