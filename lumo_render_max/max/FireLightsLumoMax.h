// FireLightsLumoMax: the light a fire simulator node adds to a 3ds Max render. One object is the
// 3ds Max light description that materials call, the renderer light that the renderer finds
// through its interface query and samples, and the fire lights that hold the gathered lights.
// Thread contract: made, given its samplers and filled on the preparing thread while nothing
// renders; Illuminate and the light operations run on render threads at once, each through the
// shadow sampler and sampler pool of its thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include <lumo/LumoRenderLight.h>
#include <max/objlight.h>

#include "lumo/FireLightsLumo.h"

class VolumeShader;
namespace LumoUtils {
class GenericPrimitive;
class LumoCore;
}  // namespace LumoUtils

class FireLightsLumoMax : public ObjLightDesc, public LumoUtils::LumoRenderLight, public FireLightsLumo {
 public:
  // volumeShader (may be null) is the fire's volume shader, not owned.
  FireLightsLumoMax(INode* node, VolumeShader* volumeShader);
  // Destroys the shadow samplers and frees their block.
  ~FireLightsLumoMax() override;
  FireLightsLumoMax(const FireLightsLumoMax&) = delete;
  FireLightsLumoMax& operator=(const FireLightsLumoMax&) = delete;

  // On the 3ds Max heap.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // The renderer-light part for LUMO_RENDER_LIGHT_INTERFACE_ID; any other id as the SDK answers.
  BaseInterface* GetInterface(Interface_ID id) override;
  // The fire's shadowed, cosine-weighted light at the renderer's point through a white diffuse
  // BRDF, the direction to the light position and N . L in [0.0001, 1]. FALSE, with no light,
  // for a shading context that does not carry a renderer context.
  BOOL Illuminate(ShadeContext& sc, Point3& normal, Color& color, Point3& dir, float& nDotL,
                  float& diffuseCoef) override;

  // One shadow sampler and one sampler pool per thread of the core's sequence data, once;
  // none of either when the memory cannot be had.
  void allocateShadowSamplers(LumoUtils::LumoCore* core) override;

  // Both light tables: the fire lights' operations.
  PluginBase* getOwner() override { return nullptr; }
  LumoUtils::simd::Color3f shadeDirect(LumoUtils::LumoContext& context, LumoUtils::BRDFSampler* brdf,
                                       int skip) override;
  void sampleEmission(LumoUtils::LumoContext& context, float energy) override;
  LumoUtils::LightSampler* newLightSampler(LumoUtils::LumoContext& context, int kind,
                                           LumoUtils::BRDFSampler* brdf) override;
  void releaseLightSampler(LumoUtils::LumoContext& context, LumoUtils::LightSampler* sampler) override;
  // False when disabled, without a volume shader, or at a point of the fire's own volume while
  // that volume is lit by its self-illumination map instead.
  bool isActive(const LumoUtils::LumoContext& context) override;
  // The primitive of the fire's volume (the context's current object inside it), or null.
  void* selfIdentity() override;
  void* getOwnerObject() override { return this; }

  VolumeShader* volumeShader;
  uint8_t disabled = 0;

 private:
  LumoUtils::GenericPrimitive* volumePrimitive;  // of volumeShader; null when it is no primitive
};
