// VolumeShaderLumo::ThreadBuffer: one render thread's pool of white BRDF elements, the free
// list of elements given back and the count of those handed out. The blocks behind the pool
// differ between the SDK builds (lumo/ElementBlocks.h of each variant folder).
// Thread contract: a buffer belongs to the render thread of its index while rendering.
#pragma once
#include <cstdint>

#include "VolumeShaderLumo.h"
#include "lumo/ElementBlocks.h"
#include "lumo/MyWhiteBRDF.h"

struct VolumeShaderLumo::ThreadBuffer {
  using Element = LumoUtils::PoolElement<MyWhiteBRDF2>;
  using BRDFPool = ElementBlocks<Element>;
  using PoolBlock = BRDFPool::Block;

  Element* freeHead = nullptr;
  int32_t inUse = 0;  // handed out minus given back
  BRDFPool pool;

  // Frees the pool and clears the free list and the counters.
  void reset();
};
