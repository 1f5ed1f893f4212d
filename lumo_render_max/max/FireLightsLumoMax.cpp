// The 3ds Max fire light: construction, the interface query, the render-begin samplers, the
// activity test and the illumination that 3ds Max materials call.
#include "max/FireLightsLumoMax.h"

#include <algorithm>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/SequenceData.h>
#include <lumo/VectorMath.h>
#include <max/maxheap.h>

#include "Log.h"
#include "lumo/DiffuseBRDF.h"
#include "lumo/FireLightsShadowSampler.h"
#include "lumo/VolumeShaderLumo.h"
#include "sol_alloc.h"
#include "volume/VolumeShader.h"

namespace {

using Sampler = FireLightsLumo::PointShadowSampler;

// n constructed samplers behind their count; null when the block cannot be had.
Sampler* makeShadowSamplers(int32_t n) {
  // One block holds the header and the samplers right behind it. Callers keep the address of the
  // first sampler, not that of the block.
  void* mem = lumalloc(sizeof(ShadowSamplerArray) + size_t(n) * sizeof(Sampler));
  if (!mem) return nullptr;
  auto* head = static_cast<ShadowSamplerArray*>(mem);
  head->count = n;
  head->reserved = 0;
  Sampler* first = reinterpret_cast<Sampler*>(head + 1);
  for (int32_t i = 0; i < n; ++i) ::new (static_cast<void*>(first + i)) Sampler();
  return first;
}

void freeShadowSamplers(Sampler* first) {
  if (!first) return;
  // The count comes from the header in front of the first sampler, so it is read before the block
  // goes. The block itself starts one header earlier, and that address is the one to free.
  const int64_t n = ShadowSamplerArray::countOf(first);
  for (int64_t i = 0; i < n; ++i) first[i].~PointShadowSampler();
  lufree(reinterpret_cast<ShadowSamplerArray*>(first) - 1);
}

LumoUtils::GenericPrimitive* primitiveOf(VolumeShader* shader) {
  // Null for a null shader and for one that is not a VolumeShaderLumo. The second cast picks the
  // primitive base, whose address can differ from the shader's.
  auto* lumo = dynamic_cast<VolumeShaderLumo*>(shader);
  return lumo ? static_cast<LumoUtils::GenericPrimitive*>(lumo) : nullptr;
}

}  // namespace

FireLightsLumoMax::FireLightsLumoMax(INode* node, VolumeShader* shader)
    : ObjLightDesc(node),
      LumoUtils::LumoRenderLight(),
      FireLightsLumo(),
      volumeShader(shader),
      disabled(0),
      volumePrimitive(primitiveOf(shader)) {
  useRendererSampling = 1;
  cutoff = 1e-6f;
  subdivs = 4;
  causticSubdivs = 4;
  // Stays null until allocateShadowSamplers succeeds, which is also how that method knows there is
  // work to do.
  shadowSamplers = nullptr;
}

FireLightsLumoMax::~FireLightsLumoMax() {
  freeShadowSamplers(shadowSamplers);
  shadowSamplers = nullptr;
}

// Memory comes from the host's heap, so both deletes below return it there. A null result makes
// the new expression yield null without running the constructor.
void* FireLightsLumoMax::operator new(size_t size, const std::nothrow_t&) noexcept {
  return maxstub::maxHeapAlloc(size);
}
void FireLightsLumoMax::operator delete(void* p) noexcept { maxstub::maxHeapFree(p); }
// The language calls this form if the constructor throws during a nothrow new.
void FireLightsLumoMax::operator delete(void* p, const std::nothrow_t&) noexcept { maxstub::maxHeapFree(p); }

BaseInterface* FireLightsLumoMax::GetInterface(Interface_ID id) {
  // The caller gets a bare void pointer, so the cast must select the LumoRenderLight base here;
  // the address of the whole object could be a different one.
  if (id == LUMO_RENDER_LIGHT_INTERFACE_ID) return static_cast<LumoUtils::LumoRenderLight*>(this);
  return static_cast<ObjLightDesc*>(this)->InterfaceServer::GetInterface(id);
}

void FireLightsLumoMax::allocateShadowSamplers(LumoUtils::LumoCore* core) {
  const LumoUtils::SequenceData* sequence = core ? core->sequence : nullptr;
  // A repeated call changes nothing once the samplers exist.
  if (shadowSamplers || !sequence) return;
  const int32_t n = sequence->threadCount;
  if (n < 1) {
    logMessage("[ERROR] FireLightsLumoMax: no shadow samplers for %d render threads\n", n);
    return;
  }
  // Keeps the size computed in makeShadowSamplers from wrapping round to a block that is too
  // small.
  if (size_t(n) > (SIZE_MAX - sizeof(ShadowSamplerArray)) / sizeof(Sampler)) return;
  Sampler* samplers = makeShadowSamplers(n);
  // The pools are made only once the samplers exist. If either fails, the samplers are freed and
  // the member stays null, so a later call can try again.
  if (!samplers || !makeSamplerPools(n)) {
    freeShadowSamplers(samplers);
    logMessage("[ERROR] FireLightsLumoMax: no memory for the samplers of %d render threads\n", n);
    return;
  }
  shadowSamplers = samplers;
}

LumoUtils::simd::Color3f FireLightsLumoMax::shadeDirect(LumoUtils::LumoContext& context, LumoUtils::BRDFSampler* brdf,
                                                        int skip) {
  // The qualified name reaches the base implementation; without it this method would call itself.
  // The three forwards below are written this way for the same reason.
  return FireLightsLumo::shadeDirect(context, brdf, skip);
}

void FireLightsLumoMax::sampleEmission(LumoUtils::LumoContext& context, float energy) {
  FireLightsLumo::sampleEmission(context, energy);
}

LumoUtils::LightSampler* FireLightsLumoMax::newLightSampler(LumoUtils::LumoContext& context, int kind,
                                                            LumoUtils::BRDFSampler* brdf) {
  return FireLightsLumo::newLightSampler(context, kind, brdf);
}

void FireLightsLumoMax::releaseLightSampler(LumoUtils::LumoContext& context, LumoUtils::LightSampler* sampler) {
  FireLightsLumo::releaseLightSampler(context, sampler);
}

bool FireLightsLumoMax::isActive(const LumoUtils::LumoContext& context) {
  if (disabled || !volumeShader) return false;
  // The null test matters: volumePrimitive may be null too, and a context without an object must
  // not count as the light's own volume.
  const bool ownVolume = context.currentObject && context.currentObject == volumePrimitive;
  // The light is left out only when selfIllumLookup is on and the point belongs to its own volume;
  // other objects are still lit.
  return !(volumeShader->renderParams.selfIllumLookup && ownVolume);
}

void* FireLightsLumoMax::selfIdentity() { return volumePrimitive; }

BOOL FireLightsLumoMax::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& nDotL,
                                   float& diffuseCoef) {
  LumoUtils::LumoContext* rc = sc.ClassID() == LUMO_SHADE_CONTEXT_CLASS_ID
                                   ? static_cast<LumoUtils::LumoShadeContext&>(sc).lumoContext
                                   : nullptr;
  // Set before the early return, so both paths give the caller a defined value.
  diffuseCoef = 1.0f;
  // Without a renderer context there is nothing to sample: the outputs get defaults and FALSE
  // tells the material to skip the light.
  if (!rc) {
    color = Color();
    dir = Point3();
    nDotL = 0.0001f;
    return FALSE;
  }
  const Point3 at = LightPosition();
  // World-space direction from the hit towards the light's position. It serves dir and nDotL only;
  // the colour comes from shadeDirect.
  const LumoUtils::Vector l = LumoUtils::normalize(LumoUtils::Vector(at.x, at.y, at.z) - rc->hitPoint);
  dir = sc.VectorFrom(Point3(l.x, l.y, l.z), REF_WORLD);
  // Kept within 0.0001 to 1, so a light behind the surface, with a cosine of -0.3, gives 0.0001
  // and never zero or a negative value.
  nDotL = std::min(1.0f, std::max(0.0001f, LumoUtils::dot(rc->normal, l)));
  const int smoothing = rc->sequence ? rc->sequence->smoothingAt(*rc) : 0;
  // A white diffuse surface stands in for the material, so the colour handed back carries no tint
  // of the material's own.
  LumoUtils::DiffuseBRDF brdf(LumoUtils::simd::Color3f(1, 1, 1, 1), LumoUtils::simd::Color3f(0.0f),
                              LumoUtils::simd::Color3f(0.0f), smoothing);
  const LumoUtils::simd::Color3f c = FireLightsLumo::shadeDirect(*rc, &brdf, 0);
  color = Color(c.r, c.g, c.b);
  return TRUE;
}
