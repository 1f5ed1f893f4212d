// The white, direction-independent BRDF of a volume sample: MyWhiteBRDF, built on the stack of
// an illuminate call, and MyWhiteBRDF2, the pooled one that newBSDF lends the renderer.
// Thread contract: a BRDF belongs to the render thread that shades with it.
#pragma once
#include <lumo/BRDFSampler.h>
#include <lumo/Color3f.h>

#include "GrowableTable.h"
#include "lumo/VolumeShaderLumo.h"

// One light sample kept for the caller: the light's colour and its direction x (r + g + b).
struct LightSampleRecord {
  float colour[3];
  float direction[3];
};

class VolumeShaderLumo::MyWhiteBRDF : public LumoUtils::BRDFSampler, public LumoUtils::BSDFSampler {
 public:
  MyWhiteBRDF() = default;

  // BRDF table.
  LumoUtils::simd::Color3f getDiffuseColor(LumoUtils::simd::Color3f& weight) override;
  LumoUtils::simd::Color3f getLightMult(LumoUtils::simd::Color3f& weight) override;
  LumoUtils::simd::Color3f eval(const LumoUtils::LumoContext& context, const LumoUtils::Vector& direction,
                                LumoUtils::simd::Color3f& shadowed, LumoUtils::simd::Color3f& unshadowed,
                                float distance, int flags) override;
  void lightWeight(float weight) override;
  void lightEnd() override;
  int getNumSamples() override { return 10; }
  int getBRDFFlags() override { return 0; }
  LumoUtils::simd::Color3f getTransparency(const LumoUtils::LumoContext& context) override;
  LumoUtils::simd::Color3f filterColor(const LumoUtils::simd::Color3f& in) override { return in; }
  LumoUtils::simd::Color3f getOpacity(const LumoUtils::LumoContext& context) override;
  LumoUtils::LumoContext* spawnRay(LumoUtils::LumoContext& context, int kind,
                                   const LumoUtils::Vector& direction) override;
  int sampleDirection(LumoUtils::LumoContext& context, LumoUtils::LumoContext& spawned, float u) override;
  LumoUtils::simd::Color3f getSpecularColor(const LumoUtils::LumoContext& context) override;
  int getIOR(float& inside, float& outside) override;

  // BSDF table.
  LumoUtils::BRDFSampler* getBRDF() override { return this; }
  LumoUtils::simd::Color3f getBSDFTransparency(const LumoUtils::LumoContext&) override {
    return LumoUtils::simd::Color3f(0.0f);  // the volume BSDF is opaque
  }
  void* getMedium() override { return nullptr; }

  LumoUtils::simd::Color3f colour{0, 0, 0, 0};
  LumoUtils::simd::Color3f shadowSum{0, 0, 0, 0};
  LumoUtils::simd::Color3f shadowTotal{0, 0, 0, 0};
  GrowableTable<LightSampleRecord>* samples = nullptr;  // not owned; null: none kept
  void* frameObject = nullptr;                          // the shader's per-frame renderer object
  uint8_t accumulate = 0;
  float scatter = 0.25f;
  float scatterNoGI = 0.25f;
};

class VolumeShaderLumo::MyWhiteBRDF2 : public VolumeShaderLumo::MyWhiteBRDF {
 public:
  void traceForward(LumoUtils::LumoContext& context, int depth) override;
  LumoUtils::simd::Color3f getTransparency(const LumoUtils::LumoContext& context) override;
  LumoUtils::simd::Color3f getSpecularColor(const LumoUtils::LumoContext& context) override;
  void* getMedium() override { return frameObject; }
};
