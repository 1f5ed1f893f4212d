// VolumeShaderLumo::SolGridLightCacheLumo: the grid light cache of a shader that renders
// through the renderer: node light from the renderer's illuminator, with per-node copies of four
// render elements and, when light select is on, per-node light-select records.
// Thread contract: lookup from every render thread at once (nodes claimed by compare-and-swap,
// select records filled under their z slice's lock); clear and allocate while nobody renders.
#pragma once
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Color3f.h>
#include <lumo/LightingResult.h>
#include <lumo/Vector.h>

#include "CriticalSection.h"
#include "SolArray.h"
#include "VolumeShaderLumo.h"
#include "volume/ISolGridLightCache.h"

class VolumeShaderLumo::SolGridLightCacheLumo : public VolumeShader::ISolGridLightCache {
 public:
  enum { kElementArrays = 15 };
  // The element arrays in use: channels 105, 112, 108 and 110 in the 5th to 8th array, which
  // match the illuminator's 5th to 8th accumulators.
  enum { kFirstElementArray = 4, kKeptElements = 4 };
  static const int kKeptChannelIds[kKeptElements];
  // A render element of this type (or named "LumoLightSelect" or "lightselect") asks for
  // per-node light-select records.
  enum { kLightSelectElementType = 163 };

  SolGridLightCacheLumo() = default;
  // Frees every array; the select records' colours go back to their allocator.
  ~SolGridLightCacheLumo() override;
  SolGridLightCacheLumo(const SolGridLightCacheLumo&) = delete;
  SolGridLightCacheLumo& operator=(const SolGridLightCacheLumo&) = delete;

  void clear() override;
  bool allocateGridLightCache(VolumeShader* shader, const int size[3]) override;
  LumoUtils::Color& lookup(LumoUtils::Color& out, VolumeShader* shader,
                           const LumoUtils::Vector& p, Illuminator& illuminator) override;

  // The sample offset a node is lit with, from its linear index.
  static uint32_t nodeSeed(int64_t node);
  // True when the node holds light (published by its computing thread).
  bool isComputed(int64_t node) const;

  int32_t gridSize[3] = {0, 0, 0};
  SOLUtils::SolArray<LumoUtils::Color, int64_t> cells;  // x fastest; red -1: not computed
  SOLUtils::SolArray<LumoUtils::simd::Color3f, int64_t> elementCells[kElementArrays];
  SOLUtils::SolArray<LumoUtils::LightingResult, int64_t> selectCells;
  SOLUtils::SolArray<LumoUtils::CriticalSection, int64_t> sliceLocks;  // one per z slice

 private:
  struct NodeValue;
  // The node's light (and element values, and its select record), computed when missing;
  // false when it came out above the fallback limit.
  bool nodeLight(NodeValue& v, VolumeShader* shader, int64_t node, float a, float k,
                 IlluminatorLumo& illuminator);
  // Lights the node through the illuminator into v; with light select, under the node's slice
  // lock, its values go into record when given, else they stay in v for this lookup.
  bool computeNode(NodeValue& v, VolumeShader* shader, int64_t node, float a, float k,
                   IlluminatorLumo& illuminator, LumoUtils::LightingResult* record);
  void releaseSelectColours();
};
