// VolumeShader::ISolGridLightCache: the grid light cache a shader owns, one cell of light
// per grid cell, filled lazily while rendering.
// Thread contract: lookup from every rendering thread at once; the rest while nobody renders.
#pragma once
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "VolumeShader.h"

class VolumeShader::ISolGridLightCache {
 public:
  virtual ~ISolGridLightCache() = default;
  // Every cell not computed.
  virtual void clear() = 0;
  // One cell per grid cell, none computed; false when the memory cannot be had.
  virtual bool allocateGridLightCache(VolumeShader* shader, const int size[3]) = 0;
  // The light at grid position p, into out.
  virtual LumoUtils::Color& lookup(LumoUtils::Color& out, VolumeShader* shader,
                                   const LumoUtils::Vector& p, Illuminator& illuminator) = 0;
};
