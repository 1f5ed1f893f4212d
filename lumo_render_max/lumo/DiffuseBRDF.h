// LumoUtils::DiffuseBRDF: the renderer's plain diffuse BRDF with a reflection colour and a
// transparency, which the 3ds Max fire light lights a material point through: cosine-weighted
// light (optionally smoothed near the light), filters by the transparency, the forward trace of
// its colour, the reflection ray and its mirror direction.
// Thread contract: a BRDF belongs to the render thread that shades with it.
#pragma once
#include <lumo/BRDFSampler.h>
#include <lumo/Color3f.h>

namespace LumoUtils {

class DiffuseBRDF : public BRDFSampler, public BSDFSampler {
 public:
  DiffuseBRDF() = default;
  DiffuseBRDF(const simd::Color3f& diffuse, const simd::Color3f& reflection, const simd::Color3f& transparency,
              int smoothing)
      : diffuseColor(diffuse), reflectionColor(reflection), transparency(transparency), smoothing(smoothing) {}

  // diffuse x weight; the weight keeps what passes (x transparency).
  simd::Color3f getDiffuseColor(simd::Color3f& weight) override;
  simd::Color3f getLightMult(simd::Color3f& weight) override { return getDiffuseColor(weight); }
  // With the diffuse flag: max(0, N . L) x diffuse x shadowed, the cosine first smoothed by
  // distance^2 / ((2 cos)^2 + distance^2) when smoothing is set; 0 otherwise. Both colours are
  // then scaled by the transparency.
  simd::Color3f eval(const LumoContext& context, const Vector& direction, simd::Color3f& shadowed,
                     simd::Color3f& unshadowed, float distance, int flags) override;
  int getNumSamples() override { return 1; }
  // depth non-zero: the diffuse colour under the renderer's irradiance; else black. The
  // transparency and opacity go to the result either way.
  void traceForward(LumoContext& context, int depth) override;
  int getBRDFFlags() override { return 0; }
  simd::Color3f getTransparency(const LumoContext&) override { return transparency; }
  // A reflection ray carrying the reflection colour, none for kind 2 or a black reflection.
  LumoContext* spawnRay(LumoContext& context, int kind, const Vector& direction) override;
  // The mirror direction of the context's ray about the shading normal (the geometric normal
  // when the shading normal faces away from the ray), range 0 to 1e18.
  int sampleDirection(LumoContext& context, LumoContext& spawned, float u) override;

  BRDFSampler* getBRDF() override { return this; }
  simd::Color3f getBSDFTransparency(const LumoContext&) override { return transparency; }

  simd::Color3f diffuseColor{1, 1, 1, 1};
  simd::Color3f reflectionColor{0, 0, 0, 0};
  simd::Color3f transparency{0, 0, 0, 0};
  int smoothing = 0;
};

// The render channel that the forward trace writes the weighted normal to.
constexpr int kDiffuseNormalChannel = 131;

}  // namespace LumoUtils
