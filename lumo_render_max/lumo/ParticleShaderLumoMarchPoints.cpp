// The point-mode march of one ray segment. Until the point march is in place, a segment
// passes through the points (logged once).
#include "Log.h"
#include "ParticleShaderLumo.h"

int ParticleShaderLumo::marchPoints(VolumeShader*, RayMarchContext& record, Illuminator&, bool,
                                    bool, LumoUtils::Color* out) {
  if (out) *out = LumoUtils::Color(0.0f, 0.0f, 0.0f);
  if (points.count > 0 && firstLog(kLogPointMarch))
    logMessage("[WARN] ParticleShaderLumo::marchPoints: the point march is not available, "
               "rays pass through the points\n");
  return passThrough(record);
}
