// FireLightsLumo::SamplerPool: one render thread's pool of point light samplers: the free list
// of samplers given back, the count handed out, and blocks of constructed samplers.
// Thread contract: a pool belongs to the render thread of its index while rendering.
#pragma once
#include <cstdint>
#include <lumo/BRDFSampler.h>

#include "lumo/ElementBlocks.h"
#include "lumo/FireLightsLightSampler.h"

struct FireLightsLumo::SamplerPool {
  using Element = LumoUtils::PoolElement<FireLightsLumo::PointLightSampler>;

  // Samplers come from blocks of 10 that are freed only all at once; the blocks differ
  // between the SDK builds.
  using Blocks = ElementBlocks<Element>;
  using Block = Blocks::Block;

  Element* freeHead = nullptr;
  int32_t inUse = 0;  // handed out minus given back
  Blocks blocks;
};
