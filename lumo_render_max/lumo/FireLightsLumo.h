// FireLightsLumo: the gathered lights of a fire presented to the renderer as one light: packs of
// neighbouring lights for culling, an emission table for caustic photons, and its render channels.
// Thread contract: built on the preparing thread; read-only while render threads shade.
#pragma once
#include <cstdint>
#include <lumo/LightInterface.h>

#include "IntList.h"
#include "SolArray.h"
#include "volume/FireLightProps.h"

// A group of consecutive lights: its brightest mean intensity, the eight corners of its
// position box, its largest radius and its inclusive light range.
struct FireLightPack {
  float maxIntensity;
  float corners[8][3];
  float maxRadius;
  int32_t first;
  int32_t last;
};

// The mean intensity of a light, summed in the order g, r, b.
inline float meanIntensity(const FireLightProps& light) {
  return (light.colour.g + light.colour.r + light.colour.b) * 0.33333334f;
}

class FireLightsLumo : public LumoUtils::LightInterface {
 public:
  struct LightProb {
    float cumulative;
    float probability;
  };
  class PointSampler;
  class PointShadowSampler;
  class PointLightSampler;
  struct SamplerPool;

  FireLightsLumo();
  ~FireLightsLumo() override;

  uint32_t getInterfaceID() const override { return 0x77780005; }
  const char* getInterfaceName() const override { return "EXT_LIGHT"; }
  LumoUtils::simd::Color3f shadeDirect(LumoUtils::LumoContext& context, LumoUtils::BRDFSampler* brdf,
                                       int skip) override;
  int causticSampleCount() override;
  void sampleEmission(LumoUtils::LumoContext& context, float energy) override;
  // A pooled sampler of the context's render thread with the candidates at its shade point;
  // null when inactive, without pools or outside them. Throws LumoUtils::ExceptionMsg when a
  // pool block cannot be had.
  LumoUtils::LightSampler* newLightSampler(LumoUtils::LumoContext& context, int kind,
                                           LumoUtils::BRDFSampler* brdf) override;
  void releaseLightSampler(LumoUtils::LumoContext& context, LumoUtils::LightSampler* sampler) override;
  void getLightExtent(double& out) override { out = 0.5; }
  void addRenderChannel(int id, int kind) override;
  int getRenderChannelsCount() override { return channelsFull.count; }
  int getRenderChannel(int i) override;
  void reservedLight18() override {}

  // Rebuilds the packs from the lights, reordering the lights in place.
  void buildLightPacks();
  // Rebuilds the emission table; after buildLightPacks.
  void buildLightProbabilities();
  // The light an emission draw u0 picks: a binary search of the cumulative table.
  int pickLight(float u0) const;
  // One empty sampler pool per render thread (blocks of 10), replacing any pools there were;
  // false, with no pools, when the table cannot be had.
  bool makeSamplerPools(int32_t threadCount);
  // Frees every pool block and the pool table.
  void freeSamplerPools();
  // The intensity multiplier at the context's point: selfMult inside the fire's own volume.
  float multiplierAt(const LumoUtils::LumoContext& context);
  // The shadow sampler of the context's render thread, or null.
  PointShadowSampler* shadowSamplerFor(const LumoUtils::LumoContext& context) const;

  SamplerPool* samplerPools = nullptr;
  int32_t samplerPoolCount = 0;
  PointShadowSampler* shadowSamplers = nullptr;
  SOLUtils::SolArray<FireLightProps> lights;
  SOLUtils::SolArray<FireLightPack> packs;
  SOLUtils::SolArray<LightProb> lightProbs;
  int32_t rendererSampleArg = -1;
  int32_t useRendererSampling = 1;
  float cutoff = 0.01f;
  int32_t subdivs = 16;
  int32_t causticSubdivs = 1500;
  int32_t selfShadow = 0;
  int32_t decay = 2;
  float photonMult = 1.0f;
  float selfMult = 1.0f;
  float otherMult = 1.0f;
  IntList channelsFull;
  IntList channelsRaw;
  IntList channelsDiffuse;
  IntList channelsSpecular;
};

// Sorts lights along one axis, largest coordinate first, and cuts them into packs.
class BuildLightPacks : public SOLUtils::SolArray<FireLightProps> {
 public:
  bool compare(const FireLightProps& a, const FireLightProps& b) const override;
  // Splits lights [first, first + count) into packs appended to *packs.
  void split(int first, int count, int depth);

  int32_t axis = 0;
  int32_t threshold = 50;
  SOLUtils::SolArray<FireLightPack>* packs = nullptr;

 private:
  void makePack(int first, int count);
};

// The photon time of draw u3 for the time-sampling shape k.
double photonTime(float u3, float k);

// The product of two non-negative int32 settings, saturated at the int32 maximum.
int32_t saturatedSquare(int32_t n);
