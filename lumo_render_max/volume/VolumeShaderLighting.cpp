// Lighting of shaded samples: the self-illumination map lookup and the light cache factory.
#include <new>

#include "GridSamplers.h"
#include "ISolGridLightCache.h"
#include "SolAlloc.h"
#include "SolGridLightCacheBasic.h"
#include "VolumeShader.h"

LumoUtils::Color& VolumeShader::getSelfIllumination(LumoUtils::Color& out,
                                                    const LumoUtils::Vector& p) {
  out = LumoUtils::Color(0.0f);
  if (!selfIllumMap.isPresent()) return out;
  const LumoUtils::Vector q(p.x / selfIllumMapFactor, p.y / selfIllumMapFactor,
                            p.z / selfIllumMapFactor);
  // Decided in float: the truncated cell lies in [0, size) exactly when -1 < q < size; NaN and
  // a factor of 0 land outside.
  const float qs[3] = {q.x, q.y, q.z};
  for (int i = 0; i < 3; ++i)
    if (!(qs[i] > -1.0f && qs[i] < float(selfIllumMapSize[i]))) return out;
  sampleColorQuadratic(&selfIllumMap, q, &out, 1, 1, 0, 0);
  return out;
}

VolumeShader::ISolGridLightCache* VolumeShader::createLightCache() {
  SolGridLightCacheBasic* cache = nullptr;
  return SOLUtils::newObject(cache) ? cache : nullptr;
}
